#include <system_error>

#include "commands.h"
#include "errors.h"
#include "registration.h"

namespace kxtool {

namespace {

// The library's log files in `folder`: RAXO_<date>_<time>_<ms>.txt.
std::set<fs::path> LogFiles(const fs::path& folder) {
    std::set<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().u8string();
        if (name.compare(0, 5, "RAXO_") == 0 && entry.path().extension() == ".txt") files.insert(entry.path());
    }
    return files;
}

}  // namespace

fs::path cContext::FindLibrary(std::string& source) const {
    if (!m_options.library.empty()) {
        source = "--library";
        std::error_code ec;
        fs::path path = fs::absolute(fs::u8path(m_options.library), ec);
        // kxtool's own J2534 integers are 32 bits: never the unsigned long library.
        return registration::ToolLibrary(ec ? fs::u8path(m_options.library) : path);
    }
    std::string why;
    auto found = host::FindRegisteredLibrary(why);
    if (!found) throw cToolError(why);
    source = found->source;
    return found->library;
}

cPassThruApi& cContext::Api() {
    if (m_api) return *m_api;
    const fs::path library = FindLibrary(m_source);
    if (m_options.log) {
        m_log = host::EnableDebugLog(library);
        // Taken before the library loads: a log opened during loading would otherwise count as old
        // and ReportLog would miss it.
        m_logsBefore = LogFiles(m_log->Folder());
    }
    m_api = std::make_unique<cPassThruApi>(library);
    return *m_api;
}

void cContext::ReportLog(std::ostream& err) const {
    if (!m_log) return;
    // Log names sort by the time they were opened; the newest new one is
    // this run's.
    fs::path written;
    // The set iterates in ascending order, so each new name replaces a smaller one.
    for (const auto& file : LogFiles(m_log->Folder()))
        if (!m_logsBefore.count(file)) written = file;
    if (written.empty())
        err << "kxtool: debug log: none written to " << m_log->Folder().u8string() << '\n';
    else
        err << "kxtool: debug log: " << written.u8string() << '\n';
}

}  // namespace kxtool
