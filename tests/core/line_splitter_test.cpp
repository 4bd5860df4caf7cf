/*
 * Feeds byte streams to the line splitter and the byte cap in differently sized reads and checks
 * that the result depends on the bytes alone. For the splitter, each stream is cut in many ways,
 * and the collected lines must match one expected list. For the cap, the admitted parts are joined
 * and compared together with the truncation flag.
 */
#include "core/line_splitter.h"

#include <vector>

#include <gtest/gtest.h>

using qv::proc::ByteCap;
using qv::proc::LineSplitter;

namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

// The callback appends to a local vector, so lines arrive in stream order. finish() must come
// after the last feed, as it hands over a final line that has no newline.
std::vector<std::string> split(const std::vector<std::string>& chunks, size_t max_line = LineSplitter::MAX_LINE)
{
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string l) { lines.push_back(std::move(l)); }, max_line);
    for (const auto& c : chunks)
        splitter.feed(c);
    splitter.finish();
    return lines;
}

// Every way of cutting `text` into two reads, and one byte per read.
std::vector<std::vector<std::string>> cuts(const std::string& text)
{
    // A text of n bytes gives n + 1 two-part cuts, including those with an empty first or last
    // read. For "ab" these are ""+"ab", "a"+"b" and "ab"+"", followed by the byte-by-byte list.
    // Empty text also yields a list with no reads at all, so finish() is tried without any feed.
    std::vector<std::vector<std::string>> all;
    for (size_t i = 0; i <= text.size(); ++i)
        all.push_back({ text.substr(0, i), text.substr(i) });
    std::vector<std::string> bytes;
    for (char c : text)
        bytes.emplace_back(1, c);
    all.push_back(bytes);
    return all;
}

TEST(LineSplitter, LinesAreTheSameHoweverTheReadsSplitTheStream)
{
    using Lines = std::vector<std::string>;
    // max_line counts bytes, not characters. With a limit of 3, ab\xC3\xA9z is cut after \xC3, and
    // each half of the split character turns into its own U+FFFD.
    const struct {
        std::string stream;
        size_t max_line;
        Lines lines;
    } cases[] = {
        { "", 16, {} },
        { "one\ntwo\n", 16, { "one", "two" } },
        { "no newline at the end", 64, { "no newline at the end" } },
        { "a\n\nb", 16, { "a", "", "b" } },
        { "\n", 16, { "" } },
        { "crlf\r\nkept\r\n", 16, { "crlf\r", "kept\r" } },
        { "bad \xFF byte\n", 16, { "bad " + R + " byte" } },
        { "caf\xC3\xA9\n\xE2\x82\xAC", 16, { "caf\xC3\xA9", "\xE2\x82\xAC" } }, // whole characters across reads
        { "cut \xE2\x82\n", 16, { "cut " + R } },
        { "abcdefghij\n", 4, { "abcd", "efgh", "ij" } },
        { "abcdefgh\nxy", 4, { "abcd", "efgh", "xy" } }, // exactly two pieces: no empty third
        { "abcd\n", 4, { "abcd" } },
        { "abcdef", 4, { "abcd", "ef" } },
        { "ab\xC3\xA9z\n", 3, { "ab" + R, R + "z" } }, // a piece boundary cuts a character
    };
    for (const auto& c : cases)
        for (const auto& reads : cuts(c.stream))
            EXPECT_EQ(split(reads, c.max_line), c.lines) << testing::PrintToString(reads);
}

TEST(ByteCap, KeepsTheFirstBytesAcrossReadsAndNotesTheCut)
{
    // An absent limit means no cap. Truncation means that a byte was dropped, not that the cap is
    // full: six bytes under a limit of 6 are not truncated, nor is an empty read under a limit of
    // 0.
    const struct {
        std::optional<size_t> limit;
        std::vector<std::string> reads;
        std::string kept;
        bool truncated;
    } cases[] = {
        { {}, { "abc", "def" }, "abcdef", false },
        { 6, { "abc", "def" }, "abcdef", false },
        { 5, { "abc", "def" }, "abcde", true },
        { 3, { "abc", "", "d" }, "abc", true },
        { 0, { "x" }, "", true },
        { 0, { "" }, "", false },
        { 4, { "a\xC3", "\xA9z" }, "a\xC3\xA9z", false }, // raw bytes, not characters
        { 2, { "a\xC3\xA9" }, "a\xC3", true },
    };
    for (const auto& c : cases) {
        // The cap counts across calls, so each case needs a fresh one.
        ByteCap cap(c.limit);
        std::string kept;
        for (const auto& r : c.reads)
            kept.append(cap.admit(r));
        EXPECT_EQ(kept, c.kept) << testing::PrintToString(c.reads);
        EXPECT_EQ(cap.truncated(), c.truncated) << testing::PrintToString(c.reads);
    }
}

} // namespace
