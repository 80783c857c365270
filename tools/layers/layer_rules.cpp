/*
 * Checks that source folders keep to a table of which library may use which. checkTree reads the
 * table and parses it into a LayerTable, then TreeCheck walks src/ and tests/ and compares include
 * lines and CMake target names with it. Findings go into one shared Problem list, so a bad table
 * line or an unreadable file does not stop the run. The order of table lines matters: a library
 * may name only those listed above it, which rules out cycles and lets one pass work out the
 * indirect permissions.
 */
#include "layer_rules.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace layers {
namespace {

constexpr const char* kTableFile = "src/LAYERS";

// Strips '\r' as well as blanks, because readFile opens files in binary mode and a CRLF line keeps
// its '\r'. Text of nothing but these characters gives an empty string.
std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;)
        result.push_back(word);
    return result;
}

// Returns nothing only when the file cannot be opened; an empty file gives an empty string.
std::optional<std::string> readFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

bool isSource(const fs::path& path)
{
    static const std::set<std::string> kExtensions{".h", ".hpp", ".cpp", ".cc", ".cxx", ".inl"};
    return kExtensions.count(path.extension().string()) != 0;
}

// path relative to base with '/', or nothing when path is not inside base.
std::optional<std::string> relativeInside(const fs::path& path, const fs::path& base)
{
    // Compares the paths as text, without following links on disk. With base src, src/ui/a.h gives
    // ui/a.h, while src/../tests/a.h normalizes to tests/a.h, comes out as ../tests/a.h and is
    // refused.
    const fs::path relative = path.lexically_normal().lexically_relative(base.lexically_normal());
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    return relative.generic_string();
}

// "ui/eq_editor/a.h" gives "ui/eq_editor". A name without a slash gives an empty string, and the
// loop in libraryOf relies on that to end.
std::string folderOf(const std::string& file)
{
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

std::string ruleText(const LayerTable::Entry& entry)
{
    return std::string(kTableFile) + ":" + std::to_string(entry.line) + " \"" + entry.text + "\"";
}

// One #include line: the name between the quotes or brackets, and whether it was quoted.
struct IncludeLine
{
    std::string name;
    bool quoted = false;
};

// Looks at a single line and does no preprocessing, so an include in an inactive #if branch counts
// too. Blanks before and after the '#' are allowed. A line starting with // yields nothing, since
// its first character is not '#'.
std::optional<IncludeLine> parseInclude(const std::string& line)
{
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#')
        return std::nullopt;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0)
        return std::nullopt;
    // Requiring a quote or bracket next also turns away longer words that begin with "include",
    // such as include_next, which pass the comparison above.
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || (line[at] != '"' && line[at] != '<'))
        return std::nullopt;
    const char close = line[at] == '"' ? '"' : '>';
    const auto end = line.find(close, at + 1);
    if (end == std::string::npos)
        return std::nullopt;
    return IncludeLine{line.substr(at + 1, end - at - 1), close == '"'};
}

// Keeps references to the table, the problem list and the summary, so all three must outlive it.
// The counts are added to what the summary already holds.
class TreeCheck
{
public:
    TreeCheck(const fs::path& root, const LayerTable& table, std::vector<Problem>& problems, CheckSummary& summary)
        : root_(root), src_(root / "src"), table_(table), problems_(problems), summary_(summary)
    {
        // A target name cannot be turned back into a library name, because '_' may stand for '/'
        // or for itself. The map is therefore built forwards from the table and looked up.
        for (const LayerTable::Entry& entry : table.entries)
            targets_[targetName(entry.library)] = entry.library;
    }

    void run()
    {
        checkArea("src", true);
        checkArea("tests", false);
    }

private:
    // In src/ a file belongs to the library of its own folder; in tests/ to the library whose
    // folder is the longest prefix of its own (tests/app/startup_probe belongs to app).
    std::optional<std::string> libraryOf(const std::string& folder, bool exact) const
    {
        // A subfolder of a listed library is not covered by its parent's line here; it needs a
        // line of its own.
        if (exact) {
            if (table_.find(folder) != nullptr)
                return folder;
            return std::nullopt;
        }
        for (std::string candidate = folder; !candidate.empty(); candidate = folderOf(candidate)) {
            if (table_.find(candidate) != nullptr)
                return candidate;
        }
        return std::nullopt;
    }

    void checkArea(const std::string& area, bool isSrc)
    {
        const fs::path base = root_ / area;
        // A tree without this folder is accepted silently.
        if (!fs::is_directory(base))
            return;
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
        // Directory iteration has no fixed order; sorting keeps the reports in the same order from
        // run to run.
        std::sort(files.begin(), files.end());
        std::set<std::string> unlistedFolders;
        for (const fs::path& path : files) {
            const bool cmake = path.filename() == "CMakeLists.txt";
            if (!cmake && !isSource(path))
                continue;
            // Safe to dereference, since the paths come from walking base and so lie inside it.
            const std::string relative = *relativeInside(path, base);
            const std::string folder = folderOf(relative);
            const std::string file = area + "/" + relative;
            const std::optional<std::string> library = libraryOf(folder, isSrc);
            if (!library) {
                // insert().second is true only for the first file of a folder, so a folder with
                // ten sources is reported once. Files directly in src/ and folders in tests/
                // without a library are passed over without a report.
                if (isSrc && !cmake && !folder.empty() && unlistedFolders.insert(folder).second)
                    problems_.push_back({area + "/" + folder, 0,
                                         "holds sources but has no line in " + std::string(kTableFile) +
                                             "; add one that names the libraries it may use"});
                continue;
            }
            ++summary_.files;
            if (cmake)
                checkCMake(path, file, *library);
            else
                checkIncludes(path, file, *library);
        }
    }

    // user must be a library with a table line, because rule is dereferenced unchecked. Callers
    // pass a name that libraryOf returned, which guarantees it.
    void reportUse(const std::string& file, int line, const std::string& what, const std::string& used,
                   const std::string& user)
    {
        const LayerTable::Entry* rule = table_.find(user);
        problems_.push_back({file, line,
                             what + " of " + used + ", which " + user + " may not use; the rule is " +
                                 ruleText(*rule)});
    }

    // The file's lines; none, with a report, when it cannot be read.
    std::vector<std::string> readLines(const fs::path& path, const std::string& file)
    {
        const std::optional<std::string> text = readFile(path);
        if (!text) {
            problems_.push_back({file, 0, "cannot be read"});
            return {};
        }
        return lines(*text);
    }

    void checkIncludes(const fs::path& path, const std::string& file, const std::string& library)
    {
        int number = 0;
        for (const std::string& line : readLines(path, file)) {
            ++number;
            const std::optional<IncludeLine> include = parseInclude(line);
            if (!include)
                continue;
            const std::optional<std::string> header = resolve(path, *include);
            if (!header)
                continue;
            // Exact matching applies even when the including file is a test, because the header
            // itself lies under src/.
            const std::optional<std::string> used = libraryOf(folderOf(*header), true);
            if (!used)
                continue; // a folder without a line is reported on its own
            ++summary_.includes;
            // The library's own headers need the separate comparison, since mayUse says no when a
            // library asks about itself.
            if (*used != library && !table_.mayUse(library, *used))
                reportUse(file, number, "includes \"" + include->name + "\"", *used, library);
        }
    }

    // The header under src/ that an include names, the way the compiler looks for it: a quoted
    // name first beside the including file, then from src/.
    std::optional<std::string> resolve(const fs::path& includer, const IncludeLine& include) const
    {
        if (include.quoted) {
            // A file found here ends the search even when it lies outside src/. A test's header
            // beside it thus gives nothing and is not checked, even if src/ has a header of the
            // same name.
            const fs::path beside = (includer.parent_path() / include.name).lexically_normal();
            if (fs::is_regular_file(beside))
                return relativeInside(beside, src_);
        }
        const fs::path fromSrc = (src_ / include.name).lexically_normal();
        if (fs::is_regular_file(fromSrc))
            return relativeInside(fromSrc, src_);
        return std::nullopt;
    }

    // Searches the text for target names rather than parsing commands, so a mention of another
    // library's target counts wherever it stands outside a comment.
    void checkCMake(const fs::path& path, const std::string& file, const std::string& library)
    {
        int number = 0;
        for (std::string line : readLines(path, file)) {
            ++number;
            line = line.substr(0, line.find('#'));
            for (size_t at = line.find("vantorel_"); at != std::string::npos; at = line.find("vantorel_", at + 1)) {
                // Skips a match inside a longer word, such as my_vantorel_app.
                if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_'))
                    continue;
                size_t end = at;
                // Takes the whole identifier before the lookup, so vantorel_app_tests is not
                // mistaken for vantorel_app.
                while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
                    ++end;
                const auto target = targets_.find(line.substr(at, end - at));
                if (target == targets_.end())
                    continue; // a tool, a test or a helper target, not a library of src/
                const std::string& used = target->second;
                if (used != library && !table_.mayUse(library, used))
                    reportUse(file, number, "links " + target->first, used, library);
                // The loop searches on from at + 1, which is end. For "vantorel_app" at position
                // 0, end is 12, at becomes 11 and the search resumes at 12.
                at = end - 1;
            }
        }
    }

    fs::path root_;
    fs::path src_;
    const LayerTable& table_;
    std::vector<Problem>& problems_;
    CheckSummary& summary_;
    std::map<std::string, std::string> targets_; // CMake target -> library
};

} // namespace

std::string formatProblem(const Problem& problem)
{
    std::string text = problem.file;
    if (problem.line > 0)
        text += ":" + std::to_string(problem.line);
    return text + ": " + problem.message;
}

// The result points into entries, so it should not be kept while entries are being added. It is
// null for an unlisted library.
const LayerTable::Entry* LayerTable::find(const std::string& library) const
{
    for (const Entry& entry : entries) {
        if (entry.library == library)
            return &entry;
    }
    return nullptr;
}

// below already holds indirect permissions, so one lookup is enough. A user without a table line
// may use nothing.
bool LayerTable::mayUse(const std::string& user, const std::string& used) const
{
    const auto found = below.find(user);
    return found != below.end() && found->second.count(used) != 0;
}

// "ui/eq_editor" gives "vantorel_ui_eq_editor".
std::string targetName(const std::string& library)
{
    std::string name = "vantorel_" + library;
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// A malformed or repeated line is reported and left out, and parsing goes on with the next. Line
// numbers count from 1 and include blank and comment lines, so they match the file.
LayerTable parseLayerTable(const std::string& text, const std::string& tableFile, std::vector<Problem>& problems)
{
    LayerTable table;
    int number = 0;
    for (const std::string& raw : lines(text)) {
        ++number;
        const std::string line = trim(raw.substr(0, raw.find('#')));
        if (line.empty())
            continue;
        const auto colon = line.find(':');
        // Without a colon the name part is empty. The size test also refuses ": core" and "ui app:
        // core".
        const std::vector<std::string> names = words(line.substr(0, colon == std::string::npos ? 0 : colon));
        if (colon == std::string::npos || names.size() != 1) {
            problems.push_back({tableFile, number, "expected \"library: the libraries it may use\", found \"" + line + "\""});
            continue;
        }
        LayerTable::Entry entry{names.front(), words(line.substr(colon + 1)), number, line};
        // The first line for a library stays in force.
        if (const LayerTable::Entry* earlier = table.find(entry.library)) {
            problems.push_back({tableFile, number,
                                entry.library + " has a line already (line " + std::to_string(earlier->line) + ")"});
            continue;
        }
        std::set<std::string> below;
        for (const std::string& used : entry.uses) {
            // The entry is not in the table yet, so a library that names itself is reported here
            // as well. The other names on the line still count.
            if (table.find(used) == nullptr) {
                problems.push_back({tableFile, number,
                                    entry.library + " uses " + used +
                                        ", which is not on a line above; a library may use only libraries listed "
                                        "before it"});
                continue;
            }
            below.insert(used);
            // Copying the used library's finished set makes permission transitive: with "core:",
            // "ui: core" and "app: ui", app gets ui and core.
            below.insert(table.below[used].begin(), table.below[used].end());
        }
        table.below[entry.library] = std::move(below);
        // Moved last, because the steps above still read entry.library and entry.uses.
        table.entries.push_back(std::move(entry));
    }
    return table;
}

std::vector<Problem> checkTree(const fs::path& root, CheckSummary* summary)
{
    std::vector<Problem> problems;
    CheckSummary counts;
    const std::optional<std::string> text = readFile(root / kTableFile);
    if (!text) {
        problems.push_back({kTableFile, 0, "cannot be read; it is the table of the libraries and what each may use"});
    } else {
        // The tree is checked even when the table has faulty lines. A library whose line was
        // dropped can then also show up as a folder without one.
        const LayerTable table = parseLayerTable(*text, kTableFile, problems);
        counts.libraries = static_cast<int>(table.entries.size());
        TreeCheck(root, table, problems, counts).run();
    }
    // Filled in even when the table could not be read; callers that need no counts pass null.
    if (summary != nullptr)
        *summary = counts;
    return problems;
}

} // namespace layers
