// The trial's module program: reads one request {"action", "params": {"text"}} on standard
// input and answers {"ok", "result": {"words", "lines", "characters"}} on standard output.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

// Reads all of standard input, chooses one of three answers and writes it as JSON with no newline
// after it. An unreadable request or unknown action still exits with 0, so a caller must look at
// `ok`.
int main()
{
    std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    // With exceptions off, bad text gives a discarded value, which the next check turns into an
    // error answer.
    auto request = nlohmann::json::parse(input, nullptr, false);
    nlohmann::ordered_json answer;
    if (request.is_discarded() || !request.is_object()) {
        answer = { { "ok", false }, { "error", "the request is not a JSON object" } };
    } else if (request.value("action", "") != "count") {
        answer = { { "ok", false }, { "error", "unknown action: " + request.value("action", "") } };
    } else {
        // An absent `params` is inserted here as null, which is not an object, so the text falls
        // back to empty and all counts are 0.
        const auto& params = request["params"];
        std::string text = params.is_object() && params.contains("text") && params["text"].is_string()
            ? params["text"].get<std::string>()
            : "";
        std::istringstream words_in(text);
        size_t words
            = std::distance(std::istream_iterator<std::string>(words_in), std::istream_iterator<std::string>());
        // Counts newlines plus one: "a\nb" and "a\n" both give 2.
        size_t lines = text.empty() ? 0 : 1;
        size_t characters = 0;
        for (unsigned char c : text) {
            lines += c == '\n';
            characters += (c & 0xC0) != 0x80; // one per UTF-8 lead byte
        }
        answer = { { "ok", true },
            { "result", { { "words", words }, { "lines", lines }, { "characters", characters } } } };
    }
    std::string out = answer.dump();
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
