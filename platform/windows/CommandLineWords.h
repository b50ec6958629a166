#pragma once
// The words of a Windows command line by Windows' own rules: those that
// CommandLineToArgvW and the C run-time's start-up apply to everything
// after the program name, and that QuoteArgument (ArgumentQuoting.h)
// writes for them:
//
// - blanks and tabs separate words, except inside double quotes;
// - a double quote opens or closes a quoted stretch and is itself dropped;
//   inside a stretch, two double quotes in a row stand for one;
// - 2n backslashes before a double quote stand for n backslashes, and the
//   quote does its work; 2n+1 stand for n backslashes and a quote that is
//   part of the word; backslashes anywhere else stand for themselves;
// - "" alone is an empty word.
//
// Both programs read their command line with it, so that they read it
// alike. Pure text work: no allocation, tested on every system.

#include "platform/ArgumentText.h"

#include <cstddef>
#include <span>
#include <string_view>

namespace tarnek {

// Splits `text` into `room`, each word followed by a NUL, and points
// `words` at them in order; returns the number of words. A word is never
// longer than the text it came from, and a separator becomes its NUL, so
// room for text.size() + 1 bytes and (text.size() + 1) / 2 + 1 words holds
// every split; with less, the words that fit are given.
std::size_t SplitCommandLine(std::string_view text, std::span<char> room, std::span<char const*> words);

// What the client reads from its argument text (the command line after the
// program name). Without options (no word, by the pipe-name rule of
// ArgumentText.h, begins with '-'), the text itself, one piece to be split
// by that rule, as the bare form `tarnek NAME` always read it. With
// options, the words by Windows' rules, each piece one whole word. Either
// way, "/?" reads as --help: as the first word, or as any word before
// "--" when there are options. `room` and `words` as for SplitCommandLine;
// a text too long for them is read without options' rules. The pieces
// point into `text`, `room` and `words`.
ArgumentPieces ClientArguments(char const* text, std::span<char> room, std::span<char const*> words);

}  // namespace tarnek
