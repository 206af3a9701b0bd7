// The format manager's error path: one place that tells the caller why a
// file could not be read or written. Codecs report through their handle's
// error callback, which the manager points at itself; it keeps the first
// message of each call, prefixed with the file's name, and passes every
// message on to the caller's callback. The error callback has no user data,
// so the manager whose call is running is found through a per-thread pointer.

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "formatmanager.h"

namespace {

thread_local FormatManager *t_callingManager = nullptr;

// The last path component: enough to name the file in a one-line message.
std::string shownName(const std::string &fileName)
{
    const size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

} // namespace

FormatManager::CallScope::CallScope(FormatManager *manager, const char *fileName, bool fresh)
    : m_previous(t_callingManager)
{
    if (fresh)
        manager->m_lastError.clear();
    try {
        manager->m_callFileName = fileName ? fileName : "";
    } catch (const std::bad_alloc &) {
        manager->m_callFileName.clear();
    }
    t_callingManager = manager;
}

FormatManager::CallScope::~CallScope()
{
    t_callingManager = m_previous;
}

int32_t FormatManager::routeCodecError(uint32_t code, const char *text)
{
    // A message outside any call of a manager (none is known) has nobody to go to.
    return t_callingManager ? t_callingManager->noteError(code, text) : 0;
}

int32_t FormatManager::noteError(uint32_t code, const char *text)
{
    std::string message;
    try {
        const std::string name = shownName(m_callFileName);
        message = name.empty() ? std::string(text ? text : "") : name + ": " + (text ? text : "");
        if (m_lastError.empty())
            m_lastError = message;
    } catch (const std::bad_alloc &) {
        return error ? error(code, text) : 0;
    }
    return error ? error(code, message.c_str()) : 0;
}

int FormatManager::failNoReader(const char *fileName, bool fromStream, bool probed)
{
    const int openErrno = errno;
    if (!fromStream && fileName) {
        // A folder opens for reading on some systems and then reads nothing.
        struct stat info;
        if (stat(fileName, &info) != 0) {
            noteError(1, errno == ENOENT ? "no such file" : std::strerror(errno));
            return 1;
        }
        if (S_ISDIR(info.st_mode)) {
            noteError(1, "a folder, not a file");
            return 1;
        }
    }
    if (!probed) {
        if (fromStream)
            noteError(1, "the stream cannot seek to its start");
        else if (fileName)
            noteError(1, (std::string("cannot be opened: ") + std::strerror(openErrno)).c_str());
        else
            noteError(1, "no file to read");
        return 1;
    }
    noteError(1, "unknown format: not a format we read");
    return 1;
}

int FormatManager::failCodec(int result, bool writing)
{
    if (result != 0 && m_lastError.empty())
        noteError(1, writing ? "the writer failed without giving a reason"
                             : "damaged: the reader failed without giving a reason");
    return result;
}
