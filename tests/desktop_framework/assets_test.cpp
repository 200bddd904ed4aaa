// Brotli decoding of page assets, their lookup and content types.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/assets.hpp"

namespace fw = zembrix::desktop::framework;

namespace {

// The call uses quality 9 and the given window bits. The buffer is the encoder's worst-case bound
// plus some slack. size goes in as the capacity and comes back as the bytes written, which the
// resize then keeps.
std::vector<std::uint8_t> compress(const std::string& plain, int window = 22) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 64);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(9, window, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// A fixed linear congruential generator gives the same bytes every run and barely compresses. Only
// the top byte of the state is used, because the low bits of such a generator repeat quickly.
std::string pseudo_random(std::size_t n) {
    std::string text(n, '\0');
    std::uint32_t state = 12345;
    for (auto& c : text) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return text;
}

}  // namespace

// The inputs range from empty, through a short page, to 300 KiB of near-random bytes.
TEST(DecodeBrotli, GivesBackThePlainBytes) {
    for (const std::string& plain :
         {std::string(), std::string("<!doctype html>"), pseudo_random(300 * 1024)}) {
        auto decoded = fw::decode_brotli(compress(plain));
        ASSERT_TRUE(decoded) << decoded.error().message();
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
}

// Three distinct failures are checked. Cutting the stream in half gives "truncated". One zero byte
// after a complete stream gives "extra bytes". The corrupt message carries the decoder's detail
// after its prefix, so only the prefix is compared.
TEST(DecodeBrotli, RefusesBrokenStreams) {
    auto stream = compress(pseudo_random(4096));
    auto truncated = stream;
    truncated.resize(stream.size() / 2);
    EXPECT_EQ(fw::decode_brotli(truncated).error().message(), "brotli stream is truncated");

    auto trailing = stream;
    trailing.push_back(0);
    EXPECT_EQ(fw::decode_brotli(trailing).error().message(),
              "brotli stream followed by extra bytes");

    std::vector<std::uint8_t> garbage(64, 0xff);
    auto corrupt = fw::decode_brotli(garbage);
    ASSERT_FALSE(corrupt);
    EXPECT_TRUE(corrupt.error().message().starts_with("brotli stream is corrupt: "));
}

// The lookup compares the whole path, case-sensitively. It does not add a missing leading slash,
// strip a trailing one, or match a prefix.
TEST(FindAsset, MatchesThePathExactly) {
    static const std::uint8_t bytes[] = {1};
    const fw::Asset map[] = {{"/index.html", bytes}, {"/app.js", bytes}};
    EXPECT_EQ(fw::find_asset(map, "/app.js"), &map[1]);
    for (const char* other : {"app.js", "/APP.JS", "/app.js/", "/", "", "/app.jsx"}) {
        EXPECT_EQ(fw::find_asset(map, other), nullptr) << other;
    }
}

// The extension is matched without regard to case, as .MJS shows. Only the last path segment
// counts, so /dir.js/file has no extension. Unknown or missing extensions fall back to
// application/octet-stream.
TEST(ContentType, FollowsTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/app.js", "text/javascript"},
        {"/module.MJS", "text/javascript"},
        {"/styles.css", "text/css"},
        {"/logo.png", "image/png"},
        {"/Quicksand-Variable.ttf", "font/ttf"},
        {"/font.woff2", "font/woff2"},
        {"/data.json", "application/json"},
        {"/README", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
        {"/archive.zorv", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(fw::content_type_for(path), type) << path;
}
