#pragma once

// The one-direction rule of the source tree. src/LAYERS lists the libraries bottom first, each
// with the libraries it may use; a library may use those and everything they may use, and a line
// may name only libraries on lines above it, so no chain of uses can lead back up. The check
// reads every source file and CMakeLists.txt under src/ and tests/ (tests/<lib> belongs to
// src/<lib>) and reports each include or link that reaches a library its own may not use.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace layers {

struct Problem
{
    std::string file; // relative to the tree's root, with '/'
    int line = 0;     // 1-based; 0 when the problem is the file or folder as a whole
    std::string message;
};

// "file:line: message", the form compilers use, so that editors jump to it.
std::string formatProblem(const Problem& problem);

struct LayerTable
{
    struct Entry
    {
        std::string library; // a folder under src/, such as "runtime/core"
        std::vector<std::string> uses;
        int line = 0;
        std::string text; // the line as written, for messages
    };

    std::vector<Entry> entries; // bottom first
    std::map<std::string, std::set<std::string>> below; // what each library may use, transitively

    const Entry* find(const std::string& library) const;
    bool mayUse(const std::string& user, const std::string& used) const;
};

// The CMake target of a library: "runtime/core" is vantorel_runtime_core.
std::string targetName(const std::string& library);

// Parses the table; its own faults go to problems, named after tableFile.
LayerTable parseLayerTable(const std::string& text, const std::string& tableFile, std::vector<Problem>& problems);

struct CheckSummary
{
    int libraries = 0;
    int files = 0;
    int includes = 0; // includes of our own headers that were checked
};

// Checks the tree under root: root/src/LAYERS against root/src and root/tests.
std::vector<Problem> checkTree(const std::filesystem::path& root, CheckSummary* summary = nullptr);

} // namespace layers
