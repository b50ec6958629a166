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

int ListPipes(bool) {
    if (DWORD const error = ReadDirectory(); error != 0) {
        ErrorTextRoom room;
        StartListError("unable to list the pipes: ");
        WriteListError(DescribeSystemError(error, room));
        WriteListError(SystemLineEnd);
        (void)EndList();
        return 1;
    }
    std::span<ListEntry> const entries = ListEntries();
    std::sort(entries.begin(), entries.end(),
              [](ListEntry const& a, ListEntry const& b) { return ListName(a) < ListName(b); });
    for (ListEntry const& entry : entries) {
        WriteText(StandardOutput, LocalPipePrefix, 0);
        WriteListName(ListName(entry));
        WriteText(StandardOutput, SystemLineEnd, 0);
    }
    return EndList();
}

}  // namespace tarnek
