/*
 * Holds the radio script and makes each line sound as if heard over a radio set. speak runs
 * espeak-ng as a child process, collects the WAV it writes to a pipe and returns its 16-bit
 * samples with their rate. radio_process then trims and resamples that speech, mixes in noise
 * drawn from a seeded generator, and passes the sum through a band limit and soft clipping. The
 * speaker number in a line selects both the display name and the voice, so those two tables must
 * keep the same order.
 */
#include "cook/audio/radio_voice.h"

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codecs/wav.h"
#include "cook/audio/synth.h"

// POSIX leaves this declaration to the program; speak passes it on so that the child gets the
// cooker's own environment.
extern char** environ;

namespace cook {

// Built on the first call and kept for the rest of the run, so references to it stay valid. The
// name becomes the file name and the noise seed: renaming a line moves its files and changes its
// hiss and crackle. An empty last string means the line has one part.
const std::vector<RadioLineText>& radio_line_list() {
  static const std::vector<RadioLineText> lines = {
      {0, "crossing", "Vanguard, cover the bridge.", ""},
      {0, "through", "First convoy's through.", "Four more to go."},
      {1, "hold", "They're stuck in the tunnel.", "Clear the road!"},
      {1, "chime", "Those three notes?", "That's the shelter door locking."},
      {2, "reply", "I heard it twice.", "Once from under the road."},
      {0, "last", "Last shuttle's in.", "Everyone's accounted for."},
      {1, "leg", "Hit the amber joints.", "Take out two."},
      {0, "kneel", "It's down! Hit the core!", ""},
      {1, "sky", "Storm front moving in.", "Wait. It's turning with us."},
      {1, "beacon", "Repair beacon's live.", "South end of the plaza."},
      {2, "wings", "Three nodes along its spine.", "Break them to ground it."},
      {0, "jaw", "You've got a clear shot", "at the jaw!"},
      {2, "echo", "That sound from the tunnels.", "It's coming from the nest."},
      {2, "brood", "She's about to hatch.", "Hit the open chamber!"},
      {0, "queen", "There she is.", "Punch through the chest."},
      {2, "sacs", "Those amber sacs feed the brood.", "Rupture them!"},
      {1, "open", "The core's exposed!", "Give it everything!"},
      {2, "silence", "Listen. Just the wind.", ""},
      {0, "home", "The shelters are opening.", "Bring her home."},
      {0, "raidsignal", "Vanguard, find that signal.", "We lost a crew out there."},
      {1, "raidlock", "Lifter inbound!", "Hold the ring for three seconds."},
      {0, "raidmiss", "I'm coming back around.", "You'd better be there."},
      {2, "raidanswer", "That's our crew's call sign.", "The swarm's repeating it."},
  };
  return lines;
}

const char* radio_speaker_name(u32 speaker) {
  static const char* const names[3] = {"HAYES", "RIN", "MIRA"};
  return speaker < 3 ? names[speaker] : "?";
}

namespace {

// One voice per speaker: the commander low and measured, the engineer quick and bright, the
// scout lower and slower.
struct SpeakerVoice {
  // These are strings because they go straight into the argument list: pitch after -p, and speed
  // after -s in words per minute.
  const char* voice;
  const char* pitch;
  const char* speed;
};
constexpr SpeakerVoice kVoices[3] = {
    {"en-gb+m3", "32", "158"},
    {"en-us+f3", "62", "172"},
    {"en-gb-scotland+f4", "48", "150"},
};

}  // namespace

// Every failure returns with pcm empty and rate 0, since both are filled only after the WAV has
// passed its checks. An unknown speaker gets voice 0.
bool speak(u32 speaker, const std::string& text, std::vector<i16>& pcm, u32& rate, std::string& error) {
  pcm.clear();
  rate = 0;
  const SpeakerVoice& v = kVoices[speaker < 3 ? speaker : 0];
  const char* program = "espeak-ng";
  // Arguments go to the program as they are: no shell reads them.
  std::string text_arg = text;
  // The "--" ends the options, so text starting with a dash is still spoken.
  const char* argv[] = {program, "--stdout", "-v", v.voice, "-p", v.pitch, "-s", v.speed, "--",
                        text_arg.c_str(), nullptr};
  int out[2];
  if (pipe(out) != 0) {
    error = std::string("radio: cannot make a pipe for espeak-ng: ") + strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these out in order: the pipe's write end must become standard output before
  // both original descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program, &actions, nullptr, (char* const*)argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end, or the read loop below would never see end of file.
  close(out[1]);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (rc != 0) {
    close(out[0]);
    error = rc == ENOENT ? std::string("radio: espeak-ng was not found; install the Debian package espeak-ng "
                                       "(scripts/setup) to cook the radio lines")
                         : std::string("radio: cannot start espeak-ng: ") + strerror(rc);
    return false;
  }
  std::vector<u8> bytes;
  u8 buf[65536];
  // The pipe is drained before waiting for the child. Waiting first could hang, because a child
  // with more output than the pipe holds blocks until someone reads it.
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit status and is reported as -1.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "radio: espeak-ng failed (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
            ") speaking \"" + text + "\"";
    return false;
  }
  WavInfo wav{};
  if (!wav_parse(bytes.data(), (u32)bytes.size(), &wav) || wav.channels != 1 || wav.bits_per_sample != 16 ||
      wav.data_bytes < 2) {
    error = "radio: espeak-ng gave no 16-bit mono speech for \"" + text + "\"";
    return false;
  }
  // Whole samples only: an odd last byte is dropped, so 5 bytes give 2 samples.
  pcm.resize(wav.data_bytes / 2);
  memcpy(pcm.data(), wav.data, pcm.size() * 2);
  rate = wav.sample_rate;
  return true;
}

std::vector<f32> radio_process(const std::vector<i16>& speech, u32 rate, u64 seed) {
  const f32 out_rate = (f32)kAudioRate;
  // Leading and trailing silence of the speech is cut to the words, then framed by the set's key-up
  // (70 ms) and release (110 ms).
  size_t first = 0, last = speech.size();
  while (first < last && abs(speech[first]) < 200) first++;
  while (last > first && abs(speech[last - 1]) < 200) last--;
  const f32 key_up = 0.07f, release = 0.11f;
  const size_t lead = (size_t)(key_up * out_rate);
  // Keeps the duration across the change of rate: 1,000 samples at 22,050 Hz would become 2,000 at
  // 44,100 Hz. A rate of 0 gives no words instead of a division by zero.
  const size_t words = rate ? (size_t)((f64)(last - first) * out_rate / rate) : 0;
  std::vector<f32> x(lead + words + (size_t)(release * out_rate), 0.0f);
  // Linear resampling is enough: the band limit below is far under either Nyquist frequency.
  for (size_t i = 0; i < words; i++) {
    // p is the position in the trimmed speech. At half the output rate, i = 3 gives 1.5, midway
    // between samples 1 and 2. It stays below last - first, so speech[k] is in range; past the
    // final sample the blend runs towards 0.
    const f64 p = (f64)i * rate / out_rate;
    const size_t k = first + (size_t)p;
    const f32 u = (f32)(p - floor(p));
    const f32 a = speech[k] / 32768.0f, b = (k + 1 < last ? speech[k + 1] : 0) / 32768.0f;
    x[lead + i] = a + (b - a) * u;
  }
  f32 top = 0.0f;
  for (f32 s : x) top = fabsf(s) > top ? fabsf(s) : top;
  // Bringing the voice to a peak of 1 first fixes the noise levels below relative to it, however
  // loud the speech came out.
  const f32 pre = top > 0.0f ? 1.0f / top : 1.0f;
  // What the set receives: the voice, a steady hiss, sparse crackle bursts that die within a few
  // milliseconds, the squelch burst of the key-up and the noise tail of the release.
  SynthRng rng(seed);
  f32 crackle = 0.0f;
  const size_t burst = lead * 6 / 10, tail = x.size() - (size_t)(release * out_rate);
  for (size_t i = 0; i < x.size(); i++) {
    f32 n = rng.bi() * 0.03f;
    // A new burst replaces what is left of the previous one. The factor 0.993 per sample halves it
    // in about 99 samples.
    if (rng.uni() < 0.00025f) crackle = rng.range(0.1f, 0.35f);
    n += rng.bi() * crackle;
    crackle *= 0.993f;
    // The squelch covers the first 60% of the lead, 42 ms, fading linearly to nothing before the
    // words begin.
    if (i < burst) n += rng.bi() * 0.5f * (1.0f - (f32)i / (f32)burst);
    if (i >= tail) {
      const f32 u = (f32)(i - tail) / (f32)(x.size() - tail);
      // The release noise rises over the first tenth of the tail, 11 ms, then falls to zero. The
      // ramp keeps it from starting with a step: at u = 0.05 the level is about 0.21, at u = 0.1
      // about 0.41.
      n += rng.bi() * 0.45f * (1.0f - u) * (u > 0.1f ? 1.0f : u / 0.1f);
    }
    x[i] = x[i] * pre + n;
  }
  // The radio's band, two high-passes at 380 Hz and two low-passes at 2,900 Hz, then its drive.
  Biquad hp1, hp2, lp1, lp2;
  hp1.set(Biquad::HIGHPASS, 380, 0.7f), hp2.set(Biquad::HIGHPASS, 380, 0.7f);
  lp1.set(Biquad::LOWPASS, 2900, 0.7f), lp2.set(Biquad::LOWPASS, 2900, 0.7f);
  // The filters carry state from sample to sample, so each stage needs its own object and the
  // samples must run in order. tanhf keeps the result within full scale while lifting quiet parts:
  // 0.1 becomes about 0.22, and 1.0 about 0.98.
  for (f32& v : x) v = tanhf(lp2.run(lp1.run(hp2.run(hp1.run(v)))) * 2.2f);
  finish_clip(x, 0.8f, (f32)x.size() / out_rate);
  return x;
}

}  // namespace cook
