/*
 * Compares the serialized text of the pairing records with exact JSON strings, so a renamed,
 * missing or reordered key fails the test even where a comparison of parsed objects would pass.
 */
#include "pairing/pairing_records.h"
#include "support/text.h"

#include <gtest/gtest.h>

namespace qv::pairing {
namespace {

using qv::testing::record_text;

TEST(Records, PairingRecordsKeepTheirKeyOrder)
{
    const std::string caps = R"(["chat","sessions:rw","modules:list","modules:invoke","voice:passthrough","filesystem:read","filesystem:write"])";
    EXPECT_EQ(record_text(DesktopRegistration { "i1", "pk", "fp", pairing_capabilities(), "" }),
              R"({"instance_id":"i1","desktop_pubkey_b64":"pk","fingerprint":"fp","capabilities":)" + caps + R"(,"drop_folder":""})");
    EXPECT_EQ(record_text(HandshakeResponse { "s1", "ep", "es", pairing_capabilities(), 1700000000 }),
              R"({"session_id":"s1","ephemeral_pub_b64":"ep","encrypted_secret_b64":"es","capabilities":)" + caps
                  + R"(,"expires_at_unix":1700000000})");
    // A default status still writes these five keys, as false, zero or an empty string, rather
    // than leaving them out.
    EXPECT_EQ(record_text(PairingStatus {}),
              R"({"registered":false,"instance_id":"","active_session_count":0,"paired_device_count":0,"drop_folder":""})");
}

} // namespace
} // namespace qv::pairing
