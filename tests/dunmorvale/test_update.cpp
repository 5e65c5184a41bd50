// The game's self-update against a local https update service: start-up checks of the install
// folder, the signed catalog, the download, unpacking in slices and the hand-over to the apply
// helper.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dunmorvale/game/ks_game.h"
#include "dunmorvale/update/update_state.h"
#include "os/os.h"
#include "shell_fixture.h"
#include "test_update_support.h"

// The CA file is process-wide: the suite sets it to the test service's CA and clears it again with
// null.
void os_tls_set_ca_file(const char* path);

using namespace updtest;

namespace {

// One update state on an install folder; everything it holds goes with it.
struct Flow {
  KsUpdateState s{};
  // Members are destroyed after the body of ~Flow has run, so the folder still exists while the
  // update state is being released.
  TempDir install{"ks_upd_install"};
  std::string exe() const { return install / "dunmorvale"; }
  std::string at(const std::string& rel) const { return install / rel; }
  // The install folder is derived from this path. Without it the state would look beside the test
  // program.
  void init() { update_init_with_exe(&s, exe().c_str()); }
  // Steps frames until the phase leaves waiting, fetching and downloading (or 10 s pass).
  u32 settle() {
    // One step of 5 s gets past the 4 s start-up wait without sleeping. The polling after it uses
    // small frames, since the transfer needs real time. On a timeout the phase is returned as it
    // stands, so callers have to check it.
    update_step(&s, 5.0f);
    wait_until(
        [&] {
          update_step(&s, 0.016f);
          return s.phase != UPDATE_WAITING && s.phase != UPDATE_FETCHING && s.phase != UPDATE_DOWNLOADING;
        },
        10000);
    return s.phase;
  }
  ~Flow() {
    // The state lets go of what it holds before the arena it may live in is destroyed.
    update_release(&s);
    if (s.arena) arena_destroy(s.arena);
    // The flag matters: a zeroed state has helper_pipe 0, and closing that would close the
    // standard input of the test program.
    if (s.helper_pipe_open) close(s.helper_pipe);
  }
};

class GameUpdate : public ::testing::Test {
 protected:
  // One service is shared by the whole suite, so tests see what an earlier one published. A test
  // that needs a certain catalog publishes it first.
  static void SetUpTestSuite() {
    service = new Service;
    ASSERT_TRUE(service->start());
    service->publish(Service::catalog(1, "0.1", "https://x/p.zip", std::string(128, 'a'), 1));  // makes the key
    os_tls_set_ca_file(service->ca().c_str());
  }
  static void TearDownTestSuite() {
    // Reset before the service is deleted, so that later suites in this process do not go on using
    // its CA.
    os_tls_set_ca_file(nullptr);
    service->stop();
    delete service;
  }
  // Command-line flags of an update run against the service with its current key.
  // The texts stay where they are for the whole run: tables of cases hold them.
  static std::vector<const char*> flags(std::initializer_list<const char*> more = {}) {
    // A set never moves its elements on insertion, so the pointers from c_str() stay valid as
    // texts are added. Repeated calls find the existing text and do not grow it.
    static std::set<std::string> texts;
    const char* url = texts.insert(service->base()).first->c_str();
    const char* key = texts.insert(service->key).first->c_str();
    std::vector<const char*> out = {"--update-url", url, "--update-key", key};
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
  // Publishes a package of the entries as build `build` and runs a flow from an install at 42
  // until it leaves the download.
  static void download(Flow* f, const std::vector<Entry>& entries, unsigned long long build = 43) {
    // The package is built outside update/, so tests that expect that folder to be empty are not
    // disturbed by it. This function just prepares: the tests call init() and settle() themselves.
    std::string package = f->at("package.zip");
    make_package(package, entries);
    service->publish_package(package, build, "1.1");
    // Build 42 on disk makes the default package, build 43, the newer one.
    write_file(f->at("version.txt"), "42\n1.0\n");
  }

  MainLane lane;
  static Service* service;
};
Service* GameUpdate::service;

struct CommandLine {
  // args owns the texts and argv points into them, so the object must live as long as the command
  // line is in use.
  std::vector<std::string> args;
  std::vector<char*> argv;
  explicit CommandLine(const std::vector<const char*>& flags) {
    args.push_back("dunmorvale");
    for (const char* f : flags) args.push_back(f);
    // Pointers are taken once all texts are in place. Growing args afterwards would move the
    // strings and leave argv dangling.
    for (auto& a : args) argv.push_back(a.data());
    qn_set_command_line((i32)argv.size(), argv.data());
  }
  // Clears the command line before the texts are freed, so nothing can read them through stale
  // pointers.
  ~CommandLine() { qn_set_command_line(0, nullptr); }
};

TEST_F(GameUpdate, CatalogOutcomes) {
  // 128 characters is the digest length that passes; the row with 127 is refused. No row gets as
  // far as a download, so the host in the package url is never contacted.
  std::string sha(128, 'a');
  struct Case {
    const char* what;
    std::string text;
    bool change_byte;  // one byte changed after signing
    u32 phase;
    std::string line;
  } cases[] = {
      {"same build", Service::catalog(42, "1.0", "https://x/p.zip", sha, 10), false, UPDATE_CURRENT,
       "update: build 42 is current (latest 1.0)"},
      {"lower build", Service::catalog(40, "0.9", "https://x/p.zip", sha, 10), false, UPDATE_CURRENT,
       "update: build 42 is current (latest 0.9)"},
      {"64-character label, 63 kept", Service::catalog(42, std::string(64, 'L'), "https://x/p.zip", sha, 10), false,
       UPDATE_CURRENT, "update: build 42 is current (latest " + std::string(63, 'L') + ")"},
      {"127-character digest", Service::catalog(43, "1.1", "https://x/p.zip", sha.substr(1), 10), false,
       UPDATE_FAILED, "update: the update manifest is malformed"},
      {"label with a blank", Service::catalog(43, "1 1", "https://x/p.zip", sha, 10), false, UPDATE_FAILED,
       "update: the update manifest is malformed"},
      {"no url", Service::catalog(43, "1.1", "", sha, 10), false, UPDATE_FAILED,
       "update: the update manifest is malformed"},
      {"package too large", Service::catalog(43, "1.1", "https://x/p.zip", sha, 2080374785ull), false,
       UPDATE_FAILED, "update: the update package is too large for this updater"},
      {"changed byte", Service::catalog(43, "1.1", "https://x/p.zip", sha, 10), true, UPDATE_FAILED,
       "update: the update catalog could not be verified"},
      // Over the store's cap, the body is refused as it arrives, before its signature is looked at.
      {"catalog over the cap", Service::catalog(43, "1.1", "https://x/p.zip", sha, 10) + std::string(5u << 20, '#'),
       false, UPDATE_FAILED, "update: the update manifest is malformed"},
  };
  for (Case& c : cases) {
    service->publish(c.text);
    if (c.change_byte) {
      // The text was published with its signature above. Only the catalog file is then
      // overwritten, with one character near the end changed, so the signature no longer fits.
      c.text[c.text.size() - 2] = '7';
      write_file(service->files / "pub/update.qnt", c.text);
    }
    // Built after publishing, because flags() reads the service's current key.
    CommandLine cl(flags());
    Flow f;
    write_file(f.at("version.txt"), "42\n1.0\n");
    std::string log = logged([&] {
      f.init();
      f.settle();
    });
    EXPECT_EQ(f.s.phase, c.phase) << c.what;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
    // Makes sure a failure comes from the catalog's content and not from a connection that broke
    // on the way.
    EXPECT_EQ(log.find("could not reach"), std::string::npos) << c.what;
  }
}

TEST_F(GameUpdate, ServerFailures) {
  // A newer build is properly published, so each failure below is due to the url or the key of its
  // row.
  service->publish(Service::catalog(43, "1.1", "https://x/p.zip", std::string(128, 'a'), 10));
  // The same running server, but a path where nothing was published: it answers, and that has to
  // be told apart from a server that cannot be reached.
  std::string nothing = "https://localhost:" + std::to_string(service->port) + "/none";
  std::string refused = "https://127.0.0.1:1/pub";
  struct Case {
    const char* what;
    std::string url;
    std::string key;
    const char* line;
  } cases[] = {
      {"nothing published", nothing, service->key, "update: no update has been published yet"},
      {"no server", refused, service->key, "update: could not reach the update server"},
      {"key too short", service->base(), "AAAA", "update: the update key is not a valid Ed25519 key"},
  };
  for (const Case& c : cases) {
    // The key "AAAA" is far too short to hold the 32 bytes of an Ed25519 public key.
    CommandLine cl({"--update-url", c.url.c_str(), "--update-key", c.key.c_str()});
    Flow f;
    write_file(f.at("version.txt"), "42\n1.0\n");
    std::string log = logged([&] {
      f.init();
      f.settle();
    });
    EXPECT_EQ(f.s.phase, (u32)UPDATE_FAILED) << c.what;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
  }
}

TEST_F(GameUpdate, SettingsThatLeaveUpdatingOff) {
  struct Case {
    const char* what;
    // The rows keep bare pointers until the loop runs, which is why flags() stores its texts for
    // good.
    std::vector<const char*> flags;
    bool version_file;
    bool any_line;
  } cases[] = {
      {"--no-update", flags({"--no-update"}), true, false},
      {"--offscreen without a url", {"--offscreen"}, true, false},
      {"no url at all", {}, true, false},
      {"no version.txt, no --update-build", flags(), false, true},
  };
  for (const Case& c : cases) {
    CommandLine cl(c.flags);
    Flow f;
    if (c.version_file) write_file(f.at("version.txt"), "42\n1.0\n");
    std::string log = logged([&] {
      f.init();
      // Ten seconds in total, well past the 4 s wait: a state that had been armed by mistake would
      // have left idle by now.
      for (int i = 0; i < 5; i++) update_step(&f.s, 2.0f);
    });
    EXPECT_EQ(f.s.phase, (u32)UPDATE_IDLE) << c.what;
    EXPECT_EQ(f.s.store, nullptr) << c.what;
    // Updating that is switched off or has no url stays silent. A url without a known build number
    // is worth a line in the log.
    EXPECT_EQ(log.find("update:") != std::string::npos, c.any_line) << c.what << "\n" << log;
  }
  // --update-build stands in for version.txt; with --offscreen a url turns updating back on.
  CommandLine cl(flags({"--offscreen", "--update-build", "7"}));
  Flow f;
  std::string log = logged([&] { f.init(); });
  EXPECT_EQ(f.s.phase, (u32)UPDATE_WAITING);
  EXPECT_EQ(f.s.current_build, 7u);
  // The parentheses are empty because the label comes from version.txt, and this install has none.
  EXPECT_NE(log.find("update: build 7 () phase 1"), std::string::npos) << log;
  // The catalog is fetched only once the 4 s have run out.
  update_step(&f.s, 3.9f);
  EXPECT_EQ(f.s.phase, (u32)UPDATE_WAITING);
  // 3.9 s and 0.2 s make 4.1 s, just past the wait.
  update_step(&f.s, 0.2f);
  EXPECT_EQ(f.s.phase, (u32)UPDATE_FETCHING);
}

TEST_F(GameUpdate, StartupTakesOverOrRemovesTheStagedBuild) {
  CommandLine cl(flags());
  struct Case {
    const char* ready;
    bool kept;
  } cases[] = {{"43\n1.1\n", true}, {"42\n1.0\n", false}, {"41\nold\n", false}};
  // A staged build is kept when its number is above the installed 42. Build 42 itself, as left
  // after a finished update, and the older 41 are removed.
  for (const Case& c : cases) {
    Flow f;
    // The blanks and the carriage return around the label have to be trimmed, as the check for
    // "1.0" shows.
    write_file(f.at("version.txt"), "42\n 1.0 \r\n");
    write_file(f.at("update/ready.txt"), c.ready);
    // The first two characters of the marker are the build number, so "43\n1.1\n" gives update/43.
    std::string staged = "update/" + std::string(c.ready, 2);
    write_file(f.at(staged + "/game.bin"), "x");
    f.init();
    EXPECT_EQ(std::string(f.s.current_label.text), "1.0");
    EXPECT_EQ(f.s.phase, c.kept ? (u32)UPDATE_STAGED : (u32)UPDATE_WAITING) << c.ready;
    // Folder and marker share one fate: one without the other would leave a half-staged build
    // behind. All of it happens in init(), before a single step.
    EXPECT_EQ(exists(f.at(staged)), c.kept) << c.ready;
    EXPECT_EQ(exists(f.at("update/ready.txt")), c.kept) << c.ready;
    if (c.kept) {
      EXPECT_EQ(f.s.target_build, 43u);
      EXPECT_EQ(std::string(f.s.target_label.text), "1.1");
    }
  }
  // A ready.txt whose folder is gone is not taken over.
  Flow gone;
  write_file(gone.at("version.txt"), "42\n1.0\n");
  // The marker names build 43, but no update/43 is created here.
  write_file(gone.at("update/ready.txt"), "43\n1.1\n");
  gone.init();
  EXPECT_EQ(gone.s.phase, (u32)UPDATE_WAITING);
  EXPECT_FALSE(exists(gone.at("update/ready.txt")));

  // The helper's failure marker is reported once and removed.
  Flow failed;
  write_file(failed.at("version.txt"), "42\n1.0\n");
  // There is no staged build beside this marker, so the report does not depend on one.
  write_file(failed.at("update/failed.txt"), "cannot replace x\n");
  std::string log = logged([&] { failed.init(); });
  EXPECT_NE(log.find("update: the last update could not be applied; it will retry"), std::string::npos) << log;
  EXPECT_FALSE(exists(failed.at("update/failed.txt")));
}

TEST_F(GameUpdate, DownloadsUnpacksAndStages) {
  Flow f;
  download(&f, {{"version.txt", "43\n1.1\n"}, {"bin/", ""}, {"bin/game.dat", "new game data"}, {"a..b/c", "dots"}});
  CommandLine cl(flags());
  std::string log = logged([&] {
    f.init();
    f.settle();
    // settle() stops when unpacking begins. These few bytes fit into one slice, so a single frame
    // unpacks and stages them.
    update_step(&f.s, 0.016f);
  });
  ASSERT_EQ(f.s.phase, (u32)UPDATE_STAGED) << log;
  EXPECT_NE(log.find("update: 1.1 (build 43) available, downloading"), std::string::npos) << log;
  EXPECT_NE(log.find("update: 1.1 staged, applies when the game closes"), std::string::npos) << log;
  EXPECT_FALSE(exists(f.at("update/linux-43.zip")));
  EXPECT_EQ(read_file(f.at("update/ready.txt")), "43\n1.1\n");
  auto staged = tree(f.at("update/43"));
  std::vector<std::pair<std::string, std::string>> want = {
      {"a..b/c", "dots"}, {"bin/game.dat", "new game data"}, {"version.txt", "43\n1.1\n"}};
  // The listing holds files in path order. The entry "bin/" is a bare folder and has no line of
  // its own.
  EXPECT_EQ(staged, want);
  EXPECT_EQ(f.s.bytes_total, 0u);  // released
}

TEST_F(GameUpdate, UnsafeNamesStopTheUnpacking) {
  for (const char* name : {"a/../b", "../x", "d:x", "dir\\file", "/abs", ".."}) {
    Flow f;
    // A harmless entry comes first, so the check for an empty update folder also covers a file
    // that was unpacked before the bad name was met.
    download(&f, {{"first.txt", "ok"}, {name, "evil"}});
    CommandLine cl(flags());
    std::string log = logged([&] {
      f.init();
      f.settle();
      update_step(&f.s, 0.016f);
    });
    EXPECT_EQ(f.s.phase, (u32)UPDATE_FAILED) << name;
    EXPECT_NE(log.find("update: the update contains an unsafe file name"), std::string::npos) << name << log;
    EXPECT_FALSE(exists(f.at("update/ready.txt"))) << name;
    EXPECT_FALSE(exists(f.at("x"))) << name;
    // This is where "dir\file" would land if the backslash were turned into a folder separator.
    EXPECT_FALSE(exists(f.at("update/43/dir/file"))) << name;
    EXPECT_TRUE(tree(f.at("update")).empty()) << name << ": a refused package leaves nothing behind";
  }
}

// Two dots are refused as a whole path component, not as part of a name: "x/..y" passes and "x/.."
// does not. Empty names, a leading slash, a backslash and a drive-like colon are refused as well.
TEST(UpdateNames, SafetyRules) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {{"a..b/c", true}, {"x/..y", true}, {"x/y..", true}, {"...", true}, {"a/b/c.txt", true},
               {"", false},      {"a/../b", false}, {"../x", false}, {"x/..", false}, {"d:x", false},
               {"dir\\file", false}, {"/etc/passwd", false}, {"\\x", false}};
  for (const Case& c : cases) EXPECT_EQ(update_name_is_safe(c.name), (b32)c.safe) << c.name;
}

TEST_F(GameUpdate, UnpacksInSlicesAndHoldsOneEntryAtATime) {
  const long mib10 = 10l << 20;
  Flow f;
  download(&f, {{"a.bin", "", mib10}, {"b.bin", "", mib10}, {"c.bin", "", mib10}, {"d.bin", "", mib10}});
  CommandLine cl(flags());
  f.init();
  ASSERT_EQ(f.settle(), (u32)UPDATE_UNPACKING);
  // Read now, because the state releases its package once the build is staged.
  u64 package = f.s.package.size;
  // The total of 40 MiB is known before the first entry is unpacked, which the progress figure
  // needs.
  EXPECT_EQ(f.s.bytes_total, 4ull * mib10);
  update_step(&f.s, 0.016f);
  EXPECT_EQ(f.s.phase, (u32)UPDATE_UNPACKING);
  EXPECT_EQ(f.s.next_entry, 3u);  // 0, 10 and 20 MiB were within the budget; the fourth waits
  EXPECT_EQ(f.s.bytes_unpacked, 3ull * mib10);
  // 30 of 40 MiB are done, so 75 percent.
  EXPECT_NEAR(update_progress(&f.s), 75.0f, 0.01f);
  // Only the package stays in the update arena between entries.
  EXPECT_LT(arena_used(f.s.arena), package + QN_MB(1));
  EXPECT_FALSE(exists(f.at("update/43/d.bin")));
  // The second frame unpacks the last entry and stages the build in the same step.
  update_step(&f.s, 0.016f);
  EXPECT_EQ(f.s.phase, (u32)UPDATE_STAGED);
  EXPECT_EQ(std::filesystem::file_size(f.at("update/43/d.bin")), (uintmax_t)mib10);
  EXPECT_FALSE(exists(f.at("update/linux-43.zip")));
  EXPECT_EQ(read_file(f.at("update/ready.txt")), "43\n1.1\n");
}

TEST_F(GameUpdate, AMarkerThatCannotBeWrittenKeepsThePackage) {
  Flow f;
  download(&f, {{"a.txt", "a"}});
  // Writing a file below ready.txt makes ready.txt a folder, so the marker file cannot be created
  // under that name.
  write_file(f.at("update/ready.txt/blocker"), "a folder where the marker goes");
  CommandLine cl(flags());
  std::string log = logged([&] {
    f.init();
    f.settle();
    update_step(&f.s, 0.016f);
  });
  EXPECT_EQ(f.s.phase, (u32)UPDATE_FAILED);
  EXPECT_NE(log.find("update: could not unpack the update"), std::string::npos) << log;
  // The package itself was good, so it stays on disk, unlike a refused one, which is removed.
  EXPECT_TRUE(exists(f.at("update/linux-43.zip")));
}

TEST_F(GameUpdate, DownloadFailures) {
  struct Case {
    const char* what;
    bool corrupt;  // the published package differs from the catalog's digest
    const char* line;
  } cases[] = {
      {"digest mismatch", true, "update: the update download failed"},
      {"not a zip", false, "update: the downloaded update could not be opened"},
  };
  for (const Case& c : cases) {
    Flow f;
    std::string package = f.at("package.zip");
    if (c.corrupt) {
      make_package(package, {{"a.txt", "a"}});
      service->publish_package(package, 43, "1.1");
      std::string bytes = read_file(package);
      // Flipping one bit keeps the length, so a size check would not notice; the digest has to.
      bytes[0] ^= 1;  // same size, another digest
      // Overwrites the package after publishing, so the catalog still carries the digest of the
      // original bytes.
      write_file(service->files / "pub/linux-43.zip", bytes);
    } else {
      write_file(package, "this is not an archive");
      // The digest is taken from this very text, so the download succeeds and opening the archive
      // is what fails.
      service->publish_package(package, 43, "1.1");
    }
    write_file(f.at("version.txt"), "42\n1.0\n");
    CommandLine cl(flags());
    std::string log = logged([&] {
      f.init();
      // No extra frame is needed: both failures show by the time the download phase ends, before
      // any unpacking.
      f.settle();
    });
    EXPECT_EQ(f.s.phase, (u32)UPDATE_FAILED) << c.what;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
    EXPECT_TRUE(tree(f.at("update")).empty()) << c.what << ": a refused package leaves nothing behind";
  }
}

}  // namespace
