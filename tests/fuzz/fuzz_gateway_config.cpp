// chat.json and the system gateway configuration as read back from disk: a document that is
// not marked lossy writes back to a file that reads as the same document and is not marked
// lossy itself; a rewrite of a lossy or broken file keeps its bytes in a copy first; the
// token and base URL come from the document's own strings or from nothing.
#include <cstdlib>
#include <string>

#include "cloud/connection.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "gateway_config/config_file.h"
#include "gateway_config/gateway_config.h"
#include "scratch_dir.h"

using qv::Json;
using qv::fuzz::check;
namespace fs = std::filesystem;
namespace detail = qv::gateway_config::detail;

namespace {

// One input text is written both as chat.json and as the system configuration, under a scratch
// home folder. It is loaded, compared with what the public readers return, written back and loaded
// once more. home() has to run before the code under test, because its first call points HOME at
// the scratch folder. vora_string works out the expected token and base URL from the loaded
// document, and backups tells how many copies the write left behind.
const fs::path& home()
{
    static const fs::path dir = [] {
        auto d = qv::fuzz::scratch_dir("chat");
        ::setenv("HOME", d.c_str(), 1);
        // The checks below expect the token and base URL to come from the document alone, so
        // values inherited from the surrounding environment are cleared first.
        for (const char* name : { "VORA_API_KEY", "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL" })
            ::unsetenv(name);
        fs::create_directories(d / ".quorvane");
        fs::create_directories(d / ".didideza");
        return d;
    }();
    return dir;
}

// models.providers.vora.<name> trimmed, when a non-blank string.
std::optional<std::string> vora_string(const std::optional<Json>& doc, const char* name)
{
    // A null pointer stands for "no document" and ends the walk at its first step. With
    // {"models":{"providers":{"vora":{"apiKey":" k "}}}} the walk ends at " k " and the result is
    // "k"; with {"models":[]} it stops at "providers".
    const Json* at = doc ? &*doc : nullptr;
    for (const char* k : { "models", "providers", "vora", name }) {
        if (!at || !at->is_object() || !at->contains(k))
            return std::nullopt;
        at = &(*at)[k];
    }
    if (!at->is_string() || qv::text::is_blank(at->get<std::string>()))
        return std::nullopt;
    return std::string(qv::text::trim_white_space(at->get<std::string>()));
}

// Removes the copies while counting them, so the next run starts without any and its count belongs
// to its own single write.
size_t backups(const fs::path& dir)
{
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("chat.json.bak-")) {
            std::error_code ec;
            fs::remove(e.path(), ec);
            ++n;
        }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = qv::fuzz::text_of(data, size);
    auto chat = home() / ".quorvane" / "chat.json";
    qv::fuzz::write_file(chat, text);
    qv::fuzz::write_file(home() / ".didideza" / "didideza.json", text);

    auto loaded = detail::load(chat);
    check(loaded.has_value() && loaded->present && loaded->bytes == text, "an existing file not read as it is");
    // Exactly one of the two must be set: a document with an empty error, or no document with a
    // reason.
    check(loaded->doc.has_value() == loaded->parse_error.empty(), "neither a document nor a reason");
    if (!loaded->doc)
        qv::fuzz::check_error(loaded->parse_error,
            { "stream did not contain valid UTF-8", "parse error", "EOF while parsing a value at ",
                "nested deeper than ", "number overflow" },
            "chat.json error text");

    auto read = qv::gateway_config::read_chat_json();
    check(read == loaded->doc, "readers see another document than writers");
    auto jwt = qv::cloud::current_vora_jwt();
    auto key = vora_string(loaded->doc, "apiKey");
    // When no token is returned, the document must have no usable apiKey either; a blank one
    // counts as none.
    check(jwt ? key == *jwt : (!key && jwt.error().message == "not logged in"), "token not the document's apiKey");
    auto base = vora_string(loaded->doc, "baseUrl");
    check(qv::cloud::resolve_vora_base_url() == base.value_or(std::string(qv::cloud::DEFAULT_VORA_BASE_URL)),
        "base URL not the system configuration's");

    detail::begin_cycle();
    // A broken file has no document to write back, so an empty object takes its place.
    Json doc = loaded->doc ? *loaded->doc : Json::object();
    check(detail::write(chat, doc, *loaded).has_value(), "a document does not write");
    auto kept = backups(chat.parent_path());
    // A copy is due only when the rewrite would lose something. The broken text "{" differs from
    // the dump of the empty object, so one copy is expected. A lossy file whose bytes already
    // equal the dump loses nothing and needs none.
    bool must_keep = (!loaded->doc || loaded->lossy) && qv::dump_sorted(doc) != text;
    check(kept == (must_keep ? 1u : 0u), "a broken or lossy file rewritten without its copy, or copied needlessly");

    auto again = detail::load(chat);
    check(again && again->doc, "a written document does not read back");
    check(!again->lossy, "a written document reads as lossy");
    if (loaded->doc && !loaded->lossy)
        check(*again->doc == *loaded->doc, "a document that was not lossy changed on its way through the file");
    return 0;
}
