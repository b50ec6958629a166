// Each program's option table against everything else that names its
// options: --help, the manual page's OPTIONS, the bash completion's word
// list and the README's option table. Every option of the table appears in
// each of them, and none of them names an option the table lacks.

#include "client/HelpText.h"
#include "server/ServerOptions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace tarnek {
namespace {

using Spellings = std::set<std::string>;

std::string ReadSource(std::string const& relative) {
    std::ifstream file(std::string(TARNEK_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(file) << relative;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool IsNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The options named in `text`: "--", and words of letters, digits and '-'
// that begin with "-" or "--" and a letter, standing alone (not inside a
// word such as line-based).
Spellings OptionsIn(std::string_view text) {
    Spellings found;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-' || (i > 0 && IsNameByte(text[i - 1])))
            continue;
        std::size_t end = i;
        while (end < text.size() && IsNameByte(text[end]))
            ++end;
        std::string_view const word = text.substr(i, end - i);
        std::size_t const dashes = word.starts_with("--") ? 2 : 1;
        bool const named = word.size() > dashes && ((word[dashes] >= 'a' && word[dashes] <= 'z') ||
                                                     (word[dashes] >= 'A' && word[dashes] <= 'Z'));
        if (word == "--" || named)
            found.emplace(word);
        i = end;
    }
    return found;
}

template <typename Table>
Spellings TableSpellings(Table const& table) {
    Spellings spellings;
    for (auto const& option : table)
        for (std::string_view const spelling : {option.Text.Short, option.Text.Long})
            if (!spelling.empty())
                spellings.emplace(spelling);
    return spellings;
}

// The text between the first `start` and the `end` that follows it.
std::string_view Between(std::string_view text, std::string_view start, std::string_view end) {
    std::size_t const from = text.find(start);
    if (from == std::string_view::npos) {
        ADD_FAILURE() << "no " << start;
        return {};
    }
    std::size_t const to = text.find(end, from + start.size());
    return text.substr(from + start.size(), to == std::string_view::npos ? to : to - from - start.size());
}

// The options a manual page's OPTIONS section describes: the heading line
// after each .TP, with roff's \- read as '-' and font changes dropped.
Spellings ManualOptions(std::string const& page) {
    std::string plain;
    std::string_view const section = Between(page, "\n.SH OPTIONS\n", "\n.SH ");
    for (std::size_t i = 0; i < section.size(); ++i) {
        if (section.substr(i, 2) == "\\-") {
            plain += '-';
            ++i;
        } else if (section.substr(i, 2) == "\\f") {
            i += 2;
        } else {
            plain += section[i];
        }
    }
    std::string headings;
    std::istringstream lines(plain);
    bool heading = false;
    for (std::string line; std::getline(lines, line);) {
        if (heading)
            headings += line + "\n";
        heading = line == ".TP";
    }
    return OptionsIn(headings);
}

// The words a completion function offers for an option being typed.
Spellings CompletionWords(std::string const& script, std::string_view function) {
    std::string_view const body = Between(script, std::string(function) + "() {", "\n}\n");
    return OptionsIn(Between(body, "local options='", "'"));
}

// The first column of the README's table of the client's options.
Spellings ReadmeOptions(std::string const& readme) {
    std::string firsts;
    std::istringstream lines(std::string(Between(readme, "\n### Options\n", "\n### ")));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("| `"))
            firsts += line.substr(0, line.find(" | ")) + "\n";
    return OptionsIn(firsts);
}

std::string ClientHelp(bool serverUserAvailable) {
    std::string help;
    WriteHelpText("", serverUserAvailable, [&](std::string_view piece) { help.append(piece); });
    return help;
}

TEST(ClientOptionDocuments, HelpShowsEveryOptionOfTheTableAndNoOther) {
    for (bool const available : {true, false}) {
        std::string const help = ClientHelp(available);
        EXPECT_EQ(OptionsIn(Between(help, HelpOptionsHeading, HelpClosing)), TableSpellings(ClientOptionTable))
            << help;
    }
}

TEST(ClientOptionDocuments, ManualPageDescribesEveryOptionOfTheTableAndNoOther) {
    EXPECT_EQ(ManualOptions(ReadSource("client/tarnek.1")), TableSpellings(ClientOptionTable));
}

TEST(ClientOptionDocuments, CompletionOffersEveryOptionOfTheTableAndNoOther) {
    Spellings expected = TableSpellings(ClientOptionTable);
    expected.emplace("--");  // ends the options, as everywhere
    EXPECT_EQ(CompletionWords(ReadSource("completion/tarnek.bash"), "_tarnek"), expected);
}

TEST(ClientOptionDocuments, ReadmeListsEveryOptionOfTheTableAndNoOther) {
    EXPECT_EQ(ReadmeOptions(ReadSource("README.md")), TableSpellings(ClientOptionTable));
}

TEST(ServerOptionDocuments, HelpShowsEveryOptionOfTheTableAndNoOther) {
    std::string const help = ServerHelpText();
    EXPECT_EQ(OptionsIn(Between(help, ServerHelpIntroduction, ServerHelpClosing)), TableSpellings(ServerOptionTable))
        << help;
}

TEST(ServerOptionDocuments, ManualPageDescribesEveryOptionOfTheTableAndNoOther) {
    EXPECT_EQ(ManualOptions(ReadSource("server/tarnek-server.1")), TableSpellings(ServerOptionTable));
}

TEST(ServerOptionDocuments, CompletionOffersEveryOptionOfTheTableAndNoOther) {
    EXPECT_EQ(CompletionWords(ReadSource("completion/tarnek.bash"), "_tarnek_server"),
              TableSpellings(ServerOptionTable));
}

}  // namespace
}  // namespace tarnek
