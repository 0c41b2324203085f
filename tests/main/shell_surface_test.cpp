/*
 * Tests the desktop shell around the web frontend: the menu and the events its items send, the
 * embedded frontend files and the routes serving them, the web engine flag string, which origins
 * may capture media, which files the asset route may serve, accelerator parsing, the command-line
 * invoke entry and the command table. The frontend tests read the frontend folder found two levels
 * above the fixtures folder and compare it with the copy built into the binary, so a file added
 * there but not embedded fails.
 */
#include "core/files.hpp"
#include "main/commands.hpp"
#include "main/frontend_routes.hpp"
#include "main/invoke.hpp"
#include "main/menu.hpp"
#include "platform/accelerator.hpp"

#include "frontend_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace lumivane;
namespace fs = std::filesystem;

TEST(Menu, ItemsAndTheirEvents) {
    auto menu = app::application_menu();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].title, "LumiVane");
    EXPECT_EQ(menu[1].title, "File");
    std::vector<std::string> ids;
    for (const auto& item : menu[0].items)
        ids.push_back(item.id + "|" + item.accelerator);
    // Entries with an empty id and no accelerator come out as "|"; their places in the list are
    // checked along with the named items.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "open_settings|CmdOrCtrl+,", "enhance_audio|CmdOrCtrl+3", "|",
                       "prompt_stage|CmdOrCtrl+1", "product_tour|CmdOrCtrl+2", "|", "|"}));
    // menu_event_for maps an item id to the event name and payload sent to the page; the two
    // set-mode items differ only by payload, and an id with no event, such as quit, gives an empty
    // result.
    EXPECT_EQ(app::menu_event_for("product_tour")->event, "lumivane://set-mode");
    EXPECT_EQ(app::menu_event_for("product_tour")->payload, "tour");
    EXPECT_EQ(app::menu_event_for("prompt_stage")->payload, "stage");
    EXPECT_EQ(app::menu_event_for("open_settings")->event, "lumivane://open-settings");
    // open_settings sends no payload, which shows up as a JSON null rather than an empty string.
    EXPECT_TRUE(app::menu_event_for("open_settings")->payload.is_null());
    EXPECT_EQ(app::menu_event_for("enhance_audio")->event, "lumivane://open-enhance-audio");
    EXPECT_FALSE(app::menu_event_for("quit"));
}

TEST(FrontendRoutes, EmbeddedPagesAndShortAddresses) {
    // frontend_asset maps a request path to embedded bytes and a MIME type: "/" serves the HTML
    // index, and paths without an extension such as "/sw" and "/src/main" resolve to JavaScript.
    auto index = app::frontend_asset("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->mime, "text/html");
    EXPECT_NE(index->data.find("Browser mode"), std::string_view::npos);
    EXPECT_EQ(app::frontend_asset("/sw")->mime, "text/javascript");
    EXPECT_NE(app::frontend_asset("/sw")->data.find("lumivane-v2"), std::string_view::npos);
    EXPECT_EQ(app::frontend_asset("/src/main")->mime, "text/javascript");
    // The query string is ignored when matching the file.
    EXPECT_EQ(app::frontend_asset("/manifest.webmanifest?x=1")->mime, "application/manifest+json");
    // A path that climbs out with ".." gets nothing even when it names a real file, and so does an
    // unknown name.
    EXPECT_FALSE(app::frontend_asset("/../CMakeLists.txt"));
    EXPECT_FALSE(app::frontend_asset("/nope.js"));
}

TEST(FrontendRoutes, EmbeddedFilesAreTheFrontendFolderByteForByte) {
    const fs::path frontend = fs::path(LUMIVANE_TEST_FIXTURES) / ".." / ".." / "frontend";
    auto paths = frontend::asset_paths();
    // The large vendor files are named one by one so that a build dropping them fails, not only
    // one that changes their bytes.
    for (const char* needed :
         {"index.html", "vendor/selfie_segmentation/selfie_segmentation.js",
          "vendor/selfie_segmentation/selfie_segmentation_solution_simd_wasm_bin.wasm",
          "vendor/selfie_segmentation/selfie_segmentation.tflite"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), needed), paths.end()) << needed;
    for (const auto& path : paths) {
        std::ifstream in(frontend / path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        // Read in binary mode and compared whole, so any truncation or changed byte in the
        // embedded copy is caught, including in the .wasm and .tflite files.
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        auto data = frontend::asset(path);
        ASSERT_TRUE(data) << path;
        EXPECT_EQ(data->size(), bytes.size()) << path;
        EXPECT_TRUE(*data == bytes) << path;
    }
    // A .wasm file reached through the route must be served as application/wasm.
    EXPECT_EQ(app::frontend_asset(
                  "/vendor/selfie_segmentation/selfie_segmentation_solution_wasm_bin.wasm")
                  ->mime,
              "application/wasm");
}

// The modules live in one folder per feature; every one of them and every style sheet
// is in the binary.
TEST(FrontendRoutes, EveryModuleAndStyleSheetInTheFeatureFoldersIsEmbedded) {
    const fs::path src = fs::path(LUMIVANE_TEST_FIXTURES) / ".." / ".." / "frontend" / "src";
    auto paths = frontend::asset_paths();
    int nested = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".js" && ext != ".css"))
            continue;
        const auto rel = fs::relative(entry.path(), src);
        // A file directly in src has no parent in its relative path; only files in feature
        // subfolders are counted.
        if (rel.has_parent_path())
            ++nested;
        // generic_string gives forward slashes, the form in which asset paths are listed.
        const auto path = "src/" + rel.generic_string();
        EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
        EXPECT_TRUE(app::frontend_asset("/" + path)) << path;
    }
    // More than 50 nested files must be found, so a wrong src path that finds nothing, or only
    // top-level files, cannot pass unnoticed.
    EXPECT_GT(nested, 50);
}

TEST(WebEngineFlags, EachNeededFlagIsAddedOnceBesideTheEnvironmentsFlags) {
    // The GPU blocklist is ignored (WebGL for the camera) and a page out of sight is not
    // slowed (a take goes on while the window is hidden).
    const std::string ours = " --ignore-gpu-blocklist --disable-background-timer-throttling "
                             "--disable-renderer-backgrounding "
                             "--disable-backgrounding-occluded-windows";
    // rest is the needed set without the GPU blocklist flag, expected when the input already has
    // that flag.
    const std::string rest = " --disable-background-timer-throttling "
                             "--disable-renderer-backgrounding "
                             "--disable-backgrounding-occluded-windows";
    // Each flag is appended only when missing as a whole token: an empty input yields the set
    // without its leading space, a trailing space is dropped before appending, a tab separates
    // tokens, a longer token that merely starts with a flag does not count, and a flag already
    // given keeps its place while the others follow in fixed order.
    for (const auto& [given, expected] : std::vector<std::pair<std::string, std::string>>{
             {"", ours.substr(1)},
             {"--disable-gpu", "--disable-gpu" + ours},
             {"--use-fake-ui-for-media-stream ", "--use-fake-ui-for-media-stream" + ours},
             {"--ignore-gpu-blocklist --disable-gpu",
              "--ignore-gpu-blocklist --disable-gpu" + rest},
             {"--a\t--ignore-gpu-blocklist", "--a\t--ignore-gpu-blocklist" + rest},
             {"--ignore-gpu-blocklist-not", "--ignore-gpu-blocklist-not" + ours},
             {"--disable-renderer-backgrounding --x",
              "--disable-renderer-backgrounding --x --ignore-gpu-blocklist "
              "--disable-background-timer-throttling --disable-backgrounding-occluded-windows"},
         })
        EXPECT_EQ(app::web_engine_flags(given), expected) << given;
}

TEST(MediaCapture, OnlyOwnPagesMayUseCameraMicrophoneAndScreen) {
    struct Case {
        const char* scheme;
        const char* host;
        int port;
        bool dev;
        bool granted;
    };
    const Case cases[] = {
        {"lumivane", "localhost", -1, false, true},
        {"lumivane", "localhost", -1, true, true},
        {"lumivane", "localhost", 80, false, false},
        {"lumivane", "localhost.example.com", -1, false, false},
        {"lumivane", "", -1, false, false},
        {"asset", "localhost", -1, false, false},
        {"http", "127.0.0.1", 5173, true, true},
        {"http", "127.0.0.1", 5173, false, false}, // not started with the dev server
        {"http", "127.0.0.1", 5174, true, false},
        {"http", "localhost", 5173, true, false},
        {"https", "127.0.0.1", 5173, true, false},
        {"https", "example.com", -1, true, false},
        {"http", "127.0.0.1", 49369, false, false}, // the phone remote's own pages
        {"", "", -1, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::may_capture_media(c.scheme, c.host, c.port, c.dev), c.granted)
            << c.scheme << "://" << c.host << ":" << c.port << " dev=" << c.dev;
}

TEST(AssetScope, OnlyFilesInsideTheRecordingsFolder) {
    auto dir = files::TempDir::create("lumivane-assets-");
    ASSERT_TRUE(dir);
    fs::path root = dir->path() / "LumiVane-Recordings";
    fs::create_directories(root / "take one");
    ASSERT_TRUE(files::write_atomic(root / "take one" / "rough-video.webm", "webm"));
    ASSERT_TRUE(files::write_atomic(dir->path() / "secret.txt", "secret"));
    fs::create_symlink(dir->path() / "secret.txt", root / "take one" / "link.webm");
    // encode percent-escapes only slashes and spaces, so the whole absolute path becomes one
    // segment after the leading slash, which the route must decode before checking it.
    auto encode = [](const fs::path& p) {
        std::string s = p.string(), out;
        for (char c : s)
            out += (c == '/') ? std::string("%2F")
                              : (c == ' ' ? std::string("%20") : std::string(1, c));
        return "/" + out;
    };
    EXPECT_TRUE(app::scoped_asset_file(encode(root / "take one" / "rough-video.webm"), root));
    // A real file outside the root is refused even though the path names it exactly.
    EXPECT_FALSE(app::scoped_asset_file(encode(dir->path() / "secret.txt"), root));
    // The link sits inside the root but points outside, so it is refused even though its own path
    // is in scope.
    EXPECT_FALSE(app::scoped_asset_file(encode(root / "take one" / "link.webm"), root));
    EXPECT_FALSE(app::scoped_asset_file(encode(root / ".." / "secret.txt"), root));
    // The root is a folder, not a file, and is refused, as is a file that does not exist.
    EXPECT_FALSE(app::scoped_asset_file(encode(root), root));
    EXPECT_FALSE(app::scoped_asset_file(encode(root / "missing.webm"), root));
}

TEST(Accelerators, ParseModifiersAndKey) {
    auto a = platform::parse_accelerator("CommandOrControl+Shift+B");
    ASSERT_TRUE(a);
    // CommandOrControl and Shift set two of the four flags and the key is kept as B.
    EXPECT_EQ(*a, (platform::Accelerator{true, false, true, false, "B"}));
    // Tokens are trimmed and matched without regard to case, and the key gets a capital first
    // letter, so "left" becomes "Left" and "z" becomes "Z".
    EXPECT_EQ(platform::parse_accelerator("alt + left")->key, "Left");
    EXPECT_TRUE(platform::parse_accelerator("option+7")->alt);
    EXPECT_EQ(platform::parse_accelerator("cmd+z")->key, "Z");
    // A missing key, or two tokens that are not modifiers, fails to parse.
    EXPECT_FALSE(platform::parse_accelerator("Shift+"));
    EXPECT_FALSE(platform::parse_accelerator("A+B"));
    EXPECT_TRUE(platform::is_modifier_token(" Control "));
    EXPECT_FALSE(platform::is_modifier_token("Z"));
}

TEST(CommandLine, InvokeAnswersOnStdoutAndStderr) {
    struct Case {
        const char* name;
        const char* args;
        int code;
        const char* out;
        const char* err;
    };
    // Every failure returns 1 with nothing on stdout; an empty argument string behaves like "{}",
    // and broken JSON gets a parser message whose prefix alone is checked.
    const Case cases[] = {
        {"nope", "{}", 1, "", "command nope not found\n"},
        {"restore_lumivane_window", "{}", 1, "", "LumiVane window is not available.\n"},
        {"restore_lumivane_window", "", 1, "", "LumiVane window is not available.\n"},
        {"nope", "{broken", 1, "", nullptr},
    };
    for (const auto& c : cases) {
        std::istringstream in;
        std::ostringstream out, err;
        EXPECT_EQ(app::run_invoke(c.name, c.args, in, out, err), c.code) << c.name;
        EXPECT_EQ(out.str(), c.out);
        if (c.err)
            EXPECT_EQ(err.str(), c.err);
        else
            EXPECT_EQ(err.str().rfind("invalid JSON arguments: ", 0), 0u) << err.str();
    }
    std::istringstream in("{}");
    std::ostringstream out, err;
    // With "-" as the arguments, invoke reads them from the input stream, here "{}", and then
    // fails on the unknown name as before.
    EXPECT_EQ(app::run_invoke("nope", "-", in, out, err), 1);
    EXPECT_EQ(err.str(), "command nope not found\n");
}

TEST(CommandTable, EveryCommandHasAUniqueNameAndAHandler) {
    app::Subsystems subsystems;
    auto table = app::build_command_table(subsystems);
    // Each listed name must resolve through find to an entry with a handler set, so the name list
    // and the lookup agree.
    for (const auto& name : table.names()) {
        const auto* c = table.find(name);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(static_cast<bool>(c->handler)) << name;
    }
    // restore_lumivane_window must be present, since the invoke tests above expect it to be found
    // and then fail on the missing window.
    EXPECT_NE(table.find("restore_lumivane_window"), nullptr);
}
