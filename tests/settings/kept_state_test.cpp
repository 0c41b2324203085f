// The stage setup kept between starts: what a damaged, missing or too open file does,
// the file modes, and which fields of a record survive.
#include "core/files.hpp"
#include "settings/kept_state.hpp"
#include "settings/session.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

using namespace lumivane;
using namespace lumivane::settings;

namespace {

struct LogLines {
    std::vector<std::string> lines;
    Log log() {
        return [this](std::string_view text) { lines.emplace_back(text); };
    }
    std::string all() const {
        std::string out;
        for (const auto& l : lines)
            out += l + "\n";
        return out;
    }
};

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

json full_record() {
    return json::parse(R"({
      "script": {"text": "SLIDE 1: Intro\nHello there", "fileName": "talk.md"},
      "notes": {"pages": [{"title": "Slide 1", "cue": "", "prompt": "", "notes": "first note"},
                          {"title": "Slide 2", "cue": "smile", "prompt": "", "notes": "second"}],
                "fileName": "notes.txt"},
      "lastLoad": {"kind": "notes", "fileName": "notes.txt", "count": 2},
      "wpm": 172,
      "textScale": 1.5,
      "view": "notes",
      "toggles": {"mirror": true, "glass": false, "focusLock": false, "autoAdvance": false,
                  "readAloud": true, "countdown": true, "pauseOnHover": true}
    })");
}

} // namespace

TEST(KeptSession, AMissingFileIsAFirstStartWithoutAMessage) {
    test::TempHome home;
    LogLines log;
    EXPECT_EQ(load_session(home.path() / "data", log.log()), json::object());
    EXPECT_TRUE(log.lines.empty()) << log.all();
}

TEST(KeptSession, ARecordComesBackAsItWasKeptInAPrivateFileAndFolder) {
    test::TempHome home;
    fs::path dir = home.path() / "data";
    ::umask(0); // the modes must not depend on the user's umask
    auto kept = save_session(dir, full_record());
    ::umask(022);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, full_record());
    LogLines log;
    EXPECT_EQ(load_session(dir, log.log()), full_record());
    EXPECT_TRUE(log.lines.empty()) << log.all();
    EXPECT_EQ(mode_of(dir / kSessionFile), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
    // Nothing but the file itself is left in the folder (no temporary files).
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{kSessionFile});
}

// Each damaged field is dropped alone, named in the log; the rest of the record is kept.
TEST(KeptSession, ABadFieldLosesOnlyItself) {
    struct Case {
        const char* field;
        json value;
    };
    const std::vector<Case> cases = {
        {"script", json::parse(R"({"text": 5, "fileName": "talk.md"})")},
        {"script", "just a string"},
        {"notes", json::parse(R"({"pages": ["a"], "fileName": "n.txt"})")},
        {"notes", json::parse(R"({"pages": [{"title": "t", "cue": "", "prompt": ""}],
                                  "fileName": "n.txt"})")},
        {"lastLoad", json::parse(R"({"kind": "movie", "fileName": "x", "count": 1})")},
        {"lastLoad", json::parse(R"({"kind": "script", "fileName": "x", "count": -1})")},
        {"wpm", 5000},
        {"wpm", "fast"},
        {"wpm", 150.5},
        {"textScale", 9},
        {"view", "sideways"},
        {"toggles", json::array({true})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + c.value.dump());
        json record = full_record();
        record[c.field] = c.value;
        LogLines log;
        json clean = clean_session(record, log.log());
        json expected = full_record();
        expected.erase(c.field);
        EXPECT_EQ(clean, expected);
        ASSERT_EQ(log.lines.size(), 1u) << log.all();
        EXPECT_NE(log.lines[0].find(std::string("\"") + c.field + "\""), std::string::npos)
            << log.lines[0];
    }
    // One switch of the wrong type goes; the other switches stay.
    json record = full_record();
    record["toggles"]["mirror"] = "yes";
    LogLines log;
    json clean = clean_session(record, log.log());
    EXPECT_FALSE(clean["toggles"].contains("mirror"));
    EXPECT_EQ(clean["toggles"]["readAloud"], true);
    EXPECT_EQ(clean["wpm"], 172);
    EXPECT_EQ(log.lines.size(), 1u) << log.all();
}

// A file that is not a JSON object: the start goes on as a first start, the log says
// what happened, and the file is kept aside byte for byte (a second one beside the first).
TEST(KeptSession, AnUnreadableFileIsSetAsideAndTheStartGoesOn) {
    test::TempHome home;
    fs::path dir = home.path() / "data";
    const std::vector<std::string> contents = {
        "{\"wpm\": 150,",              // cut off mid-write
        "[1, 2, 3]",                   // JSON, but no record
        std::string("\x00\xff\xfe", 3) // not text at all
    };
    int n = 0;
    for (const auto& content : contents) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(ensure_private_dir(dir));
        ASSERT_TRUE(write_private(dir / kSessionFile, content));
        LogLines log;
        EXPECT_EQ(load_session(dir, log.log()), json::object());
        ASSERT_EQ(log.lines.size(), 1u) << log.all();
        std::string aside = (dir / kSessionFile).string() + ".unreadable-" + std::to_string(++n);
        EXPECT_NE(log.lines[0].find(aside), std::string::npos) << log.lines[0];
        auto kept = files::read(aside);
        ASSERT_TRUE(kept) << kept.error();
        EXPECT_EQ(*kept, content);
        EXPECT_FALSE(fs::exists(dir / kSessionFile));
        // The next save works as on a first start.
        ASSERT_TRUE(save_session(dir, full_record()));
        EXPECT_EQ(load_session(dir, log.log()), full_record());
        fs::remove(dir / kSessionFile);
    }
}

// A kept file that others can read is made private when it is read, and says so.
TEST(KeptSession, AFileOthersCanReadIsMadePrivate) {
    test::TempHome home;
    fs::path dir = home.path() / "data";
    ASSERT_TRUE(save_session(dir, full_record()));
    ASSERT_EQ(::chmod((dir / kSessionFile).c_str(), 0644), 0);
    LogLines log;
    EXPECT_EQ(load_session(dir, log.log()), full_record());
    EXPECT_EQ(mode_of(dir / kSessionFile), 0600u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("private"), std::string::npos) << log.lines[0];
}

// The folder follows the platform's rules for user data.
TEST(KeptSession, TheDataFolderFollowsXdgDataHome) {
    test::TempHome home;
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(data_dir(), home.path() / ".local" / "share" / "LumiVane");
    setenv("XDG_DATA_HOME", (home.path() / "xdg").c_str(), 1);
    EXPECT_EQ(data_dir(), home.path() / "xdg" / "LumiVane");
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(data_dir(), home.path() / ".local" / "share" / "LumiVane");
    unsetenv("XDG_DATA_HOME");
}
