// vantorel-layers [ROOT]: checks that every include and link under ROOT/src and ROOT/tests
// points down the stack of ROOT/src/LAYERS (ROOT defaults to the current folder). Prints each
// break as "file:line: message" and exits with 1 when there is any, 2 when ROOT is unusable.

#include "layer_rules.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
        std::fputs("Usage: vantorel-layers [ROOT]\n"
                   "Checks that every include and link under ROOT/src and ROOT/tests points down the\n"
                   "stack of libraries in ROOT/src/LAYERS. ROOT defaults to the current folder.\n",
                   argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    const std::filesystem::path root = argc == 2 ? argv[1] : ".";
    if (!std::filesystem::is_directory(root / "src")) {
        std::fprintf(stderr, "vantorel-layers: %s has no src folder; give the root of the source tree.\n",
                     root.string().c_str());
        return 2;
    }
    layers::CheckSummary summary;
    const std::vector<layers::Problem> problems = layers::checkTree(root, &summary);
    for (const layers::Problem& problem : problems)
        std::fprintf(stderr, "%s\n", layers::formatProblem(problem).c_str());
    if (!problems.empty()) {
        std::fprintf(stderr, "%zu problem%s with the layer rules of src/LAYERS: a library may include and link only "
                     "the libraries below it. Pass a hook or an interface down instead.\n",
                     problems.size(), problems.size() == 1 ? "" : "s");
        return 1;
    }
    std::printf("Layers: %d libraries, %d files, %d includes of our own headers, all pointing down.\n",
                summary.libraries, summary.files, summary.includes);
    return 0;
}
