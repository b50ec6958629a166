// The list of pipes from the pipe file system's own directory (\\.\pipe\*),
// which Windows hands over one name at a time, kept in the table of
// PipeEntries.h. Windows has no other kind of name a client here
// could use, so the list is the same with or without `all`.

#include "platform/PipeList.h"

#include "platform/PipeEntries.h"
#include "platform/PipeNamespace.h"
#include "platform/StandardStreams.h"
#include "platform/windows/calls/ErrorText.h"
#include "platform/windows/calls/SystemCall.h"
#include "platform/windows/calls/Transfer.h"

#include <algorithm>
#include <span>
#include <string_view>

#include <windows.h>

namespace tarnek {

namespace {

// 0, or the system's error code.
DWORD ReadDirectory() {
    WIN32_FIND_DATAA found;
    HANDLE const search = FindFirstFileA("\\\\.\\pipe\\*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD const error = LastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? 0 : error;
    }
    do
        KeepListName(found.cFileName, 0);
    while (FindNextFileA(search, &found));
    DWORD const error = LastError();
    FindClose(search);
    return error == ERROR_NO_MORE_FILES ? 0 : error;
}

}  // namespace

void WriteListError(std::string_view text) {
    (void)WriteAll(GetStdHandle(STD_ERROR_HANDLE), text);
}

std::string_view ReadPipeEntries(bool) {
    // The reason's text stays until the list has written it.
    static constinit ErrorTextRoom room{};
    if (DWORD const error = ReadDirectory(); error != 0)
        return DescribeSystemError(error, room);
    return {};
}

// The system lists a pipe by its name alone.
std::string_view EntryHead(std::uint8_t) {
    return LocalPipePrefix;
}

std::string_view EntryTail(std::uint8_t) {
    return {};
}

}  // namespace tarnek
