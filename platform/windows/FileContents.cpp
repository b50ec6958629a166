// A file's whole contents on Windows: ReadFile into committed pages that
// grow with the bytes. A disk file's size is known before the first read,
// so its room is made at once and a file over the limit is refused without
// a byte read; standard input or a pipe is read until its end (a pipe whose
// writer has gone reports its end as ERROR_BROKEN_PIPE).

#include "platform/FileContents.h"

#include "platform/windows/calls/ErrorText.h"
#include "platform/windows/calls/SystemCall.h"
#include "platform/windows/calls/UniqueHandle.h"

#include <algorithm>
#include <array>

#include <windows.h>

namespace tarnek {

namespace {

constexpr std::size_t FirstRoom = 64 * 1024;

// The path with a NUL behind it.
constinit std::array<char, 4096> PathText{};
constinit ErrorTextRoom WhyRoom{};

FileReadOutcome Failure(DWORD error, FileContents& contents) {
    ReleaseFileContents(contents);
    return {FileReadState::Failed, DescribeSystemError(error, WhyRoom)};
}

}  // namespace

FileReadOutcome ReadWholeFile(std::string_view path, std::size_t limit, std::size_t spare, FileContents& contents) {
    UniqueHandle opened;
    HANDLE file = GetStdHandle(STD_INPUT_HANDLE);
    if (path != StandardInputFileName) {
        if (path.size() >= PathText.size() || path.find('\0') != std::string_view::npos)
            return Failure(ERROR_FILENAME_EXCED_RANGE, contents);
        std::copy(path.begin(), path.end(), PathText.begin());
        PathText[path.size()] = '\0';
        opened = UniqueHandle(CreateFileA(PathText.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!opened)
            return Failure(LastError(), contents);
        file = opened.Get();
    }
    std::size_t room = FirstRoom;
    if (GetFileType(file) == FILE_TYPE_DISK) {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file, &size))
            return Failure(LastError(), contents);
        if (static_cast<unsigned long long>(size.QuadPart) > limit)
            return {FileReadState::TooLarge, {}};
        room = static_cast<std::size_t>(size.QuadPart) + 1;
    }
    for (;;) {
        if (!GrowMappedMemory(contents.Memory, std::min(room, limit + 1) + spare))
            return Failure(ERROR_NOT_ENOUGH_MEMORY, contents);
        std::size_t const free = std::min(contents.Memory.Size - spare, limit + 1) - contents.Length;
        DWORD got = 0;
        if (!ReadFile(file, contents.Memory.Bytes + contents.Length, static_cast<DWORD>(free), &got, nullptr)) {
            DWORD const error = LastError();
            if (error != ERROR_BROKEN_PIPE)
                return Failure(error, contents);
            got = 0;
        }
        if (got == 0)
            return {FileReadState::Read, {}};
        contents.Length += got;
        if (contents.Length > limit) {
            ReleaseFileContents(contents);
            return {FileReadState::TooLarge, {}};
        }
        // The room is full (short of the limit): twice as much.
        if (contents.Length + spare >= contents.Memory.Size)
            room = contents.Length * 2;
    }
}

}  // namespace tarnek
