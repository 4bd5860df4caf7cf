// The update manifest: an accepted manifest gives an offer that keeps the updater's promises
// (a semantic version, an https address) and a manifest written from the offer gives it
// again; a refusal is one of the updater's own texts.
#include <string>

#include "core/base64.h"
#include "core/json.h"
#include "core/semver.h"
#include "fuzz_check.h"
#include "updater/updater.h"

using qv::fuzz::check;

namespace {

// The input is read as an update manifest for one fixed running version and target. A refusal ends
// the run once its text is checked. An accepted offer is checked field by field, then turned into
// a new manifest that must give the same offer. settings() serves both readings, so the target key
// written into the second manifest is the one the reader looks for.
const qv::updater::Settings& settings()
{
    static const qv::updater::Settings s = [] {
        qv::updater::Settings made;
        made.current_version = "1.2.3";
        made.target = "linux-x86_64";
        return made;
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto offer = qv::updater::read_manifest(settings(), qv::fuzz::text_of(data, size));
    if (!offer) {
        qv::fuzz::check_error(offer.error().message,
            { "update manifest is malformed: ", "the update has no build for this system's target ",
                "update signature is not valid: ", "update download address must use https: " },
            "manifest error text");
        return 0;
    }
    check(qv::semver::parse(offer->version).has_value(), "offered version is not a semantic version");
    check(offer->url.starts_with("https://"), "offered address is not https");
    check(offer->current_version == settings().current_version, "offer names another running version");
    // A leading "v" must not affect the order: "2.0.0" against "v2.0.0" has to give 0.
    auto order = qv::updater::compare_versions(offer->version, "v" + offer->version);
    check(order && *order == 0, "offered version differs from itself");

    qv::Json platform = { { "url", offer->url } };
    // The offer holds the signature decoded, while the manifest carries it in base64. An empty
    // signature is left out of the manifest and must come back empty.
    if (!offer->signature.empty())
        platform["signature"] = qv::base64::encode(offer->signature);
    // The version is written with a "v" in front, yet the second offer must equal the first, so
    // the reader has to drop it. The doubled braces under "platforms" make an object with the
    // target as its single key.
    qv::Json manifest = { { "version", "v" + offer->version }, { "notes", offer->notes }, { "pub_date", offer->date },
        { "platforms", { { settings().target, platform } } } };
    auto again = qv::updater::read_manifest(settings(), qv::dump_compact(manifest));
    check(again.has_value(), "a manifest written from an offer is refused");
    check(again->version == offer->version && again->url == offer->url && again->notes == offer->notes
            && again->date == offer->date && again->signature == offer->signature,
        "a manifest written from an offer gives another offer");
    return 0;
}
