// Names of the mixer's enums for the reflection tables (the editor and the formatter show them).
#include "engine/audio/audio.h"
#include "lib/reflect.h"

// Pairs the mixer's enum constants with their spellings and wraps each table in an EnumDesc that
// carries the enum's name, its row count and the rows.
static const EnumValue kAudioBusValues[] = {
    {"AUDIO_BUS_MASTER", AUDIO_BUS_MASTER}, {"AUDIO_BUS_SFX", AUDIO_BUS_SFX},
    {"AUDIO_BUS_MUSIC", AUDIO_BUS_MUSIC},   {"AUDIO_BUS_UI", AUDIO_BUS_UI},
    {"AUDIO_BUS_VOICE", AUDIO_BUS_VOICE},   {"AUDIO_BUS_REPLAY", AUDIO_BUS_REPLAY},
    {"AUDIO_BUS_COUNT", AUDIO_BUS_COUNT},
};
// The row count is typed by hand here and in the descriptors below, so it must change with the
// table; these seven include the AUDIO_BUS_COUNT row.
const EnumDesc kAudioBusEnum = {"AudioBus", 7, kAudioBusValues};

static const EnumValue kAudioAttenValues[] = {
    {"AUDIO_ATTEN_INVERSE", AUDIO_ATTEN_INVERSE},
    {"AUDIO_ATTEN_LINEAR", AUDIO_ATTEN_LINEAR},
    {"AUDIO_ATTEN_EXP", AUDIO_ATTEN_EXP},
    {"AUDIO_ATTEN_NONE", AUDIO_ATTEN_NONE},
};
const EnumDesc kAudioAttenModelEnum = {"AudioAttenModel", 4, kAudioAttenValues};

static const EnumValue kAudioFormatValues[] = {
    {"AUDIO_FORMAT_WAV", AUDIO_FORMAT_WAV},
    {"AUDIO_FORMAT_OGG", AUDIO_FORMAT_OGG},
    {"AUDIO_FORMAT_QOA", AUDIO_FORMAT_QOA},
};
const EnumDesc kAudioFileFormatEnum = {"AudioFileFormat", 3, kAudioFormatValues};
