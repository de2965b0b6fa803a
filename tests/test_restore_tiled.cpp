// The tiled first pass of the four Blocked exports: tile order and overlap,
// progress calls, cancellation, failures, and the DIC blur.
#include <CImg.h>
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "restore_fixtures.h"

namespace {

using kest_test::Arguments;
using kest_test::CallbackLog;
using kest_test::Console;
using kest_test::entries;
using kest_test::Entry;
using kest_test::Modality;
using kest_test::testImage;

// Fill value for outputs whose untouched pixels are checked: written() and the cancel tests
// compare against it exactly.
constexpr float kSentinel = -7.0f;

// Filters the shared entries() table down to the exports marked tiled of one modality. The
// pointers refer into that table, so each test loops over every such export in turn.
std::vector<const Entry*> tiledEntries(Modality modality) {
    std::vector<const Entry*> result;
    for (const Entry& e : entries())
        if (e.tiled && e.modality == modality) result.push_back(&e);
    return result;
}

// Points an Arguments at the caller's buffers, which must outlive the call, and routes every
// progress call to CallbackLog::record. Fields not set here keep Arguments' defaults. The tests
// below pass a block size of 0 to get a call with no tiled pass.
Arguments arguments(std::vector<float>& out, const std::vector<float>& in, int w, int h, int bw,
                    int bh) {
    Arguments a;
    a.out = out.data();
    a.in = in.data();
    a.width = w;
    a.height = h;
    a.blockWidth = bw;
    a.blockHeight = bh;
    a.callback = CallbackLog::record;
    return a;
}

// Which pixels an estimate has written (no longer the sentinel), as rows of
// '#' and '.'.
std::string written(const std::vector<float>& image, int w) {
    std::string map;
    for (size_t i = 0; i < image.size(); ++i) {
        map += image[i] == kSentinel ? '.' : '#';
        // A newline ends each run of w pixels. For w = 4 and an 8-pixel image whose first four
        // pixels are the sentinel, the map is four dots, a newline, four hashes and a newline.
        if ((i + 1) % w == 0) map += '\n';
    }
    return map;
}

// Phase exports call back once per row of tiles, and DIC exports also call after each tile on the
// unshifted grid. For 10x7 in 4x3 tiles there are three tile rows, so Phase makes 3 calls. DIC
// adds the four tiles at x 0 or 4 and y 0 or 3, for 7 in all. A warm start, a tile larger than the
// image or a block size of 0 skips the tiled pass, and the call still succeeds.
TEST(RestoreTiled, CallsBackAfterRowsOfTilesAndDicAfterGridTiles) {
    struct Case {
        int w, h, bw, bh;
        bool warmStart;
        size_t phaseCalls, dicCalls;
    };
    const Case cases[] = {
        {8, 6, 4, 3, false, 2, 6},   // four tiles, no overlap
        {10, 7, 4, 3, false, 3, 7},  // shifted last column and a bottom row
        {6, 5, 6, 5, false, 1, 2},   // one tile, the image itself
        {8, 6, 4, 3, true, 0, 0},    // warm start: no tiled pass
        {8, 6, 9, 3, false, 0, 0},   // tile wider than the image
        {8, 6, 0, 3, false, 0, 0},   // block size 0
    };
    for (const Case& c : cases)
        for (Modality modality : {Modality::Phase, Modality::Dic})
            for (const Entry* e : tiledEntries(modality)) {
                SCOPED_TRACE(std::string(e->name) + " " + std::to_string(c.w) + "x" +
                             std::to_string(c.h) + " in " + std::to_string(c.bw) + "x" +
                             std::to_string(c.bh));
                const std::vector<float> in = testImage(c.w, c.h);
                std::vector<float> out(c.w * c.h, 0.5f);
                Arguments a = arguments(out, in, c.w, c.h, c.bw, c.bh);
                // cbInt and cbDouble must reach each tile call unchanged. 0.5 is exact in float,
                // so comparing it with the double 0.5 holds.
                a.cbInt = 3;
                a.cbDouble = 0.5f;
                a.warmStart = c.warmStart;
                CallbackLog::reset();
                Console console;
                ASSERT_EQ(e->call(a), KEST_OK);
                const auto tileCalls = CallbackLog::current().tileCalls();
                EXPECT_EQ(tileCalls.size(),
                          modality == Modality::Phase ? c.phaseCalls : c.dicCalls);
                for (const auto& call : tileCalls) {
                    // The callback gets the output buffer itself, which the tiled pass fills in
                    // place, and it always reports a change of 0.
                    EXPECT_EQ(call.x, out.data());
                    EXPECT_EQ(call.change, 0.0);
                    EXPECT_EQ(call.cbInt, 3);
                    EXPECT_EQ(call.cbDouble, 0.5);
                    EXPECT_EQ(call.width, c.w);
                    EXPECT_EQ(call.height, c.h);
                }
                // The tiled pass comes first, silently.
                const auto& calls = CallbackLog::current().calls;
                // The calls with iteration -1 must be exactly the first tileCalls.size() calls, so
                // no whole-image call comes before or between them.
                for (size_t i = 0; i < calls.size(); ++i)
                    EXPECT_EQ(calls[i].iteration == -1, i < tileCalls.size()) << i;
                // rfind at position 0 tests for a prefix: the first printed line must start with
                // "Creating ", so the tiled pass printed nothing before it.
                EXPECT_EQ(console.outLines().at(0).rfind("Creating ", 0), 0u);
            }
}

// Tiles step by the block size, and the last column and row are shifted back so they end at the
// image edge. In 10x7 with 4x3 tiles, the columns start at 0, 4 and 6 and the rows at 0, 3 and 4,
// so the last row of tiles only adds row 6. Each snapshot shows what had been written by that
// call.
TEST(RestoreTiled, TilesAreVisitedRowByRowWithShiftedLastTiles) {
    const int w = 10, h = 7;
    const std::vector<float> in = testImage(w, h);
    const std::vector<std::string> phaseMaps = {
        "##########\n##########\n##########\n..........\n..........\n..........\n..........\n",
        "##########\n##########\n##########\n##########\n##########\n##########\n..........\n",
        "##########\n##########\n##########\n##########\n##########\n##########\n##########\n",
    };
    const std::vector<std::string> dicMaps = {
        "####......\n####......\n####......\n..........\n..........\n..........\n..........\n",
        "########..\n########..\n########..\n..........\n..........\n..........\n..........\n",
        phaseMaps[0],
        "##########\n##########\n##########\n####......\n####......\n####......\n..........\n",
        "##########\n##########\n##########\n########..\n########..\n########..\n..........\n",
        phaseMaps[1],
        phaseMaps[2],
    };
    for (Modality modality : {Modality::Phase, Modality::Dic})
        for (const Entry* e : tiledEntries(modality)) {
            SCOPED_TRACE(e->name);
            // The sentinel fill lets written() map the pixels touched so far.
            std::vector<float> out(w * h, kSentinel);
            Arguments a = arguments(out, in, w, h, 4, 3);
            CallbackLog::reset();
            Console console;
            ASSERT_EQ(e->call(a), KEST_OK);
            const auto calls = CallbackLog::current().tileCalls();
            const auto& maps = modality == Modality::Phase ? phaseMaps : dicMaps;
            ASSERT_EQ(calls.size(), maps.size());
            for (size_t i = 0; i < calls.size(); ++i)
                EXPECT_EQ(written(calls[i].snapshot, w), maps[i]) << "call " << i;
        }
}

// The crop of `image` at (x0, y0), bw x bh.
std::vector<float> crop(const std::vector<float>& image, int w, int x0, int y0, int bw, int bh) {
    std::vector<float> tile;
    for (int y = y0; y < y0 + bh; ++y)
        for (int x = x0; x < x0 + bw; ++x) tile.push_back(image[y * w + x]);
    // Row-major copy with no bounds checks, so callers keep x0 + bw <= w and y0 + bh <= h.
    return tile;
}

// Each tile is solved from all ones as an image of its own, with the solver's
// default tolerance for the tile; later tiles overwrite earlier ones. The
// whole-image export restoring the crop is the oracle.
TEST(RestoreTiled, EachTileIsSolvedAsAnImageOfItsOwn) {
    const int w = 10, h = 7, bw = 4, bh = 3;
    const std::vector<float> in = testImage(w, h);
    // Tile origins in the order the tiled pass visits them. The shifted tiles overlap earlier
    // ones, so filling expected row by row reproduces the overwrites.
    const int xs[] = {0, 4, 6}, ys[] = {0, 3, 4};
    for (const Entry* e : tiledEntries(Modality::Phase)) {
        SCOPED_TRACE(e->name);
        const Entry& whole =
            kest_test::entry(e->dbl ? "kestPreconditionPhaseDbl" : "kestPreconditionPhase");
        Console console;
        std::vector<float> expected(w * h);
        for (int y0 : ys)
            for (int x0 : xs) {
                const std::vector<float> tileIn = crop(in, w, x0, y0, bw, bh);
                std::vector<float> tileOut(bw * bh);
                // Block size 0 makes the whole-image export solve the crop with no tiled pass of
                // its own.
                Arguments t = arguments(tileOut, tileIn, bw, bh, 0, 0);
                t.callback = nullptr;
                t.tol = -1;
                t.maxIter = 200;
                ASSERT_EQ(whole.call(t), KEST_OK);
                for (int y = 0; y < bh; ++y)
                    for (int x = 0; x < bw; ++x)
                        expected[(y0 + y) * w + x0 + x] = tileOut[y * bw + x];
            }

        std::vector<float> out(w * h, kSentinel);
        int cancel = 0;
        Arguments a = arguments(out, in, w, h, bw, bh);
        a.tol = -1;
        a.maxIter = 200;
        // Cancelling through the callback ends the export before any whole-image iteration, so out
        // is compared with the tile oracle alone.
        a.cancel = &cancel;
        CallbackLog::reset();
        CallbackLog::current().cancel = &cancel;
        CallbackLog::current().cancelOnCall = 2;  // the last row: the whole pass stops at once
        ASSERT_EQ(e->call(a), KEST_OK);
        EXPECT_EQ(out, expected);
    }
}

// A single tile covering the 6x5 image makes the tiled estimate equal the whole-image DIC estimate
// at block size 0. The test then shows that the blur comes after the last tile call and not
// before.
TEST(RestoreTiled, DicBlursTheTiledEstimateAfterItsLastCall) {
    const int w = 6, h = 5;
    const std::vector<float> in = testImage(w, h);
    for (const Entry* e : tiledEntries(Modality::Dic)) {
        SCOPED_TRACE(e->name);
        const Entry& whole =
            kest_test::entry(e->dbl ? "kestPreconditionDicDbl" : "kestPreconditionDic");
        Console console;
        std::vector<float> tile(w * h);
        Arguments t = arguments(tile, in, w, h, 0, 0);
        t.callback = nullptr;
        t.smoothness = 0.8f;
        ASSERT_EQ(whole.call(t), KEST_OK);
        cimg_library::CImg<float> blurred(tile.data(), w, h);
        // CImg's blur with sigma 0.8 (the same as the smoothness), boundary_conditions 1 and
        // is_gaussian false gives the expected output.
        blurred.blur(0.8f, 1u, false);

        std::vector<float> out(w * h, kSentinel);
        int cancel = 0;
        Arguments a = arguments(out, in, w, h, w, h);
        a.smoothness = 0.8f;
        a.cancel = &cancel;
        CallbackLog::reset();
        CallbackLog::current().cancel = &cancel;
        // Cancelling on the second call, the row call, stops the export before the whole-image
        // pass, so out holds the blurred tiled estimate. That call's snapshot is still unblurred,
        // and EXPECT_NE shows the blur changed at least one pixel.
        CallbackLog::current().cancelOnCall = 1;
        ASSERT_EQ(e->call(a), KEST_OK);
        const auto calls = CallbackLog::current().tileCalls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].snapshot, tile);
        EXPECT_EQ(out, std::vector<float>(blurred.begin(), blurred.end()));
        EXPECT_NE(out, tile);
    }
}

TEST(RestoreTiled, CancelFromTheCallbackStopsAfterTheNextTile) {
    const int w = 10, h = 7;
    const std::vector<float> in = testImage(w, h);
    for (Modality modality : {Modality::Phase, Modality::Dic})
        for (const Entry* e : tiledEntries(modality)) {
            SCOPED_TRACE(e->name);
            std::vector<float> out(w * h, kSentinel);
            int cancel = 0;
            Arguments a = arguments(out, in, w, h, 4, 3);
            a.cancel = &cancel;
            CallbackLog::reset();
            CallbackLog::current().cancel = &cancel;
            // cancelOnCall counts from 0, so the callback sets cancel on the first call.
            CallbackLog::current().cancelOnCall = 0;
            Console console;
            ASSERT_EQ(e->call(a), KEST_OK);
            // Phase: the first row; DIC: the first tile. The tile solved after
            // the call is not copied, and no whole-image pass follows.
            const auto& calls = CallbackLog::current().calls;
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(out, calls[0].snapshot);
            EXPECT_EQ(console.outText(), "");
        }
}

TEST(RestoreTiled, CancelBeforeTheCallLeavesTheOutputUntouched) {
    const int w = 8, h = 6;
    const std::vector<float> in = testImage(w, h);
    for (Modality modality : {Modality::Phase, Modality::Dic})
        for (const Entry* e : tiledEntries(modality)) {
            SCOPED_TRACE(e->name);
            std::vector<float> out(w * h, kSentinel);
            // Cancel is set before the export starts and the log has no cancel hook, so any
            // callback or any write to out would show up in the checks.
            int cancel = 1;
            Arguments a = arguments(out, in, w, h, 4, 3);
            a.cancel = &cancel;
            CallbackLog::reset();
            Console console;
            ASSERT_EQ(e->call(a), KEST_OK);
            EXPECT_EQ(out, std::vector<float>(w * h, kSentinel));
            EXPECT_TRUE(CallbackLog::current().calls.empty());
            EXPECT_EQ(console.outText(), "");
        }
}

// Each action runs inside the first tile callback and throws. The export must catch it, return the
// status paired with the message and print that message to the error stream. It must make no
// further calls, which the single logged call confirms.
TEST(RestoreTiled, AFailureInTheTiledPassEndsTheCall) {
    struct Case {
        const char* what;
        void (*action)();
        int status;
        const char* err;
    };
    const Case cases[] = {
        {"failed allocation", [] { throw std::bad_alloc(); }, 6, "Could not allocate memory.\n"},
        {"standard exception", [] { throw std::invalid_argument("bad tile"); }, 1,
         "Exception: bad tile\n"},
    };
    const int w = 8, h = 6;
    const std::vector<float> in = testImage(w, h);
    for (const Case& c : cases)
        for (Modality modality : {Modality::Phase, Modality::Dic})
            for (const Entry* e : tiledEntries(modality)) {
                SCOPED_TRACE(std::string(e->name) + ": " + c.what);
                std::vector<float> out(w * h, kSentinel);
                Arguments a = arguments(out, in, w, h, 4, 3);
                CallbackLog::reset();
                CallbackLog::current().action = c.action;
                Console console;
                EXPECT_EQ(e->call(a), c.status);
                EXPECT_EQ(console.errText(), c.err);
                EXPECT_EQ(console.outText(), "");  // no whole-image pass
                EXPECT_EQ(CallbackLog::current().calls.size(), 1u);
            }
}

}  // namespace
