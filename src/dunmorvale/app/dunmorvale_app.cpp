// The DUNMORVALE executable: the engine's process entry runs the game's hooks with this
// configuration.
#include "shell/qn_engine.h"

// Supplies what the process entry takes from the game: its window configuration and the text
// printed for --help. dunmorvale_config fills the configuration once, while static objects are
// being initialised, and the result is then constant for the whole run. app_help_text only returns
// a string; nothing here parses a flag or acts on one, so the two parts share no state and may be
// used in either order.
static QnAppConfig dunmorvale_config() {
  // The empty braces initialise every field before the assignments below. A field that is not
  // assigned here therefore holds its default or zero value and never an indeterminate one, which
  // also covers fields added to QnAppConfig later.
  QnAppConfig c{};
  c.title = "DUNMORVALE";
  c.width = 1280;
  c.height = 720;
  c.frame_rate = 60.0f;
  return c;
}

// A const object at namespace scope has internal linkage by default in C++, so extern is what lets
// another translation unit link to this name. Its value comes from a function call during static
// initialisation; initialisers in other translation units should not read it, because the order
// between units is not fixed.
extern const QnAppConfig qn_app_config = dunmorvale_config();

// The game's flags for --help. Developer starts work alone; the test harnesses need --offscreen
// and --ks-test-profile too.
const char* app_help_text() {
  // The adjacent literals join into one string with static lifetime, so the caller must not free
  // it. Each line needs its own "\n", or two entries run together. The text contains a percent
  // sign ("75% scale"), so it has to be printed as data and not used as a format string. Defaults
  // and ranges such as seed 1781 or rounds 1 to 3 are plain text here: a change where the flags
  // are read must be repeated by hand. Descriptions start after 28 characters, and continuation
  // lines are padded to the same column.
  return "  --no-update               no self-update check\n"
         "  --update-url URL          the update catalog's address (the self-update stays off without it)\n"
         "  --update-key KEY          the catalog's signing key\n"
         "  --update-build N          the build number this copy reports\n"
         "  --ks-quiet                warnings and errors only, even in developer runs\n"
         "  --ks-verbose              every log line (players see warnings and errors only)\n"
         "  --ks-deploy               starts deployed at the city's edge instead of in the hangar\n"
         "  --ks-yard                 starts in the yard\n"
         "  --ks-front                starts at the storm front (5 min in)\n"
         "  --ks-hive                 starts at the hive front breach (10 min in)\n"
         "  --ks-storm                starts at the Vazer Ovovezaru\n"
         "  --ks-empress              starts at the Brood Empress\n"
         "  --ks-siege                starts at the Siege Behemoth\n"
         "  --ks-nest, --ks-guard, --ks-swarm   starts 90 s, 60 s or 45 s into the sortie\n"
         "  --ks-champion             starts at the third wave (test harness)\n"
         "  --ks-stress               400 hunters around the pilot\n"
         "  --ks-forge                starts on the live screen with research to spend\n"
         "  --ks-backlash, --ks-talon starts the Backlash or Talon loadout run\n"
         "  --ks-gauntlet             steps the Gauntlet board in the hangar\n"
         "  --ks-frame-trace N        writes frame times to traces/ks-timing-N.bin in the state folder (not when it exists)\n"
         "  --ks-frame-detail         with --ks-frame-trace: also traces/ks-detail-N.bin, each frame's phases,\n"
         "                            and a log line for each finished frame\n"
         "  --ks-msaa, --ks-clear     the world look with MSAA, or without the full sky\n"
         "  --ks-audio-audit          the sound director's audit lines\n"
         "  --ks-audio-cost           the sound director's cost report\n"
         "  --ks-audition             plays out/audition/*.wav in place of the district sounds\n"
         "  --ks-legacy-foley         the older foley cues\n"
         "  --ks-voice-budget-off     no voice budget\n"
         "  --ks-no-pcm-cache         decodes every sound on each play\n"
         "  --ks-no-soundtrack        no music\n"
         "  --ks-enemy-audit          the Regent duel's audit lines\n"
         "  --ks-test-profile [N]     test runs: the profile DUNMORVALE/ks-test-N.sav in the data folder (none without N)\n"
         "  --ks-resume               with --ks-test-profile N: resumes its pending stage\n"
         "  --ks-144, --ks-fixed75, --ks-low, --ks-ultra   test runs: 144 fps, 75% scale, LOW or ULTRA quality\n"
         "  --ks-survival [SEED]      test runs: a Survival run (seed 1781 by default)\n"
         "  --ks-survival-time S      with --ks-survival: starts S seconds in (up to 180)\n"
         "  --ks-earned-boss R        test runs: the Survival autopilot to round R's boss (1 to 3)\n"
         "  --ks-earned-time S        test runs: the autopilot's target time in the round (1 to 179 s)\n"
         "  --ks-regent-replay        test runs: a scripted duel against the Hollow Regent\n"
         "  --ks-regent-study         with --ks-review 17 to 19: the Regent's rig sweep\n"
         "  --ks-long-play S          test runs: a scripted pilot plays S s of stage time, one frame at a time:\n"
         "                            campaign sorties from the hangar, or the fight of a boss stage flag\n"
         "  --ks-long-play-duel       with --ks-long-play: the pilot enters the Regent duel and fights it\n"
         "  --ks-review N             test runs: enemy review N (1 to 22)\n"
         "  --ks-review-take N, --ks-review-stride, --ks-review-front, --ks-review-bile   review variants\n"
         "  --ks-gaits                with a review up to 16: the gait variant\n"
         "  --ks-study N              offscreen: study capture N (up to 13)\n"
         "  --ks-study-frame N        with --ks-audit-armor: the frame class (0 to 2)\n"
         "  --ks-audit-armor          the armor study's grip audit\n"
         "  --ks-study-grip, --ks-study-knuckles, --ks-study-wide, --ks-study-pounce   study camera and timing variants\n"
         "  --ks-study-orbit N, --ks-study-step N   the armor study's orbit and pose step\n"
         "  --ks-runt                 the runt variant in the hunter study\n"
         "  --ks-lens-audit           offscreen: the lens audit (--ks-lens-base: its base line)\n"
         "  --ks-vfx-load             test runs: the effects load (modules and swarm core on)\n";
}
