// The controls record: bindable actions and their names, the 20 settings, the check word,
// validation, the loader that reads and migrates every earlier version, and the writer.
#pragma once

#include "dunmorvale/saves/save_files.h"

struct KsDirector;

// Words from key_count through pads: two counts, 17 keys and 17 pad buttons.
#define CONTROLS_BINDING_WORDS 36u
#define CONTROLS_PAD_NONE 17u

const char* controls_action_name(u32 action);
// Name of a key code (pad 0) or of a pad button (pad 1); null when it has none.
const char* controls_input_name(u32 code, u32 pad);
// Fills a binding block (CONTROLS_BINDING_WORDS words) with the default keys, pads and counts.
void controls_default_bindings(u32* block);
u32 controls_bindings_valid(const u32* block);
i32 setting_default(u32 index);
i32 setting_max(u32 index);
void controls_default_record(ControlsRecord* out);
u32 controls_hash(const ControlsRecord* record);
// 1 when the full record is valid: header words, check word, bindings and setting ranges.
u32 controls_record_valid(const ControlsRecord* record);
// Completes an older record. record holds the defaults with the old settings copied over;
// keys and pads are the old record's arrays of count actions. Returns 1 when accepted.
u32 controls_migrate(ControlsRecord* record, u32 version, u32 stored_check, const u32* keys, const u32* pads,
                     u32 count);
// Loads the controls record beside the profile (its path into *path from the arena) into
// *controls, with *stored as the copy of what the file holds from now on (*stored_valid), the
// five video settings pending as they are, and the start flags into *start. start_quality (0..3)
// is the video quality of a start without saved settings; 4 keeps the default.
void controls_load(ControlsRecord* controls, ControlsRecord* stored, u32* stored_valid, char** path,
                   i32 (&pending_video)[5], ControlsStart* start, const char* profile_path, Allocator& arena,
                   u32 hi_res_display, u32 start_quality = 4);
// Writes each saved record (controls, mix) whose bytes differ from those last read or written,
// and clears *save_request; *save_failed tells whether the controls write failed.
void controls_save(ControlsRecord* controls, ControlsRecord* stored, u32* stored_valid, const char* path,
                   u32* save_failed, u32* save_request, KsDirector* director);

// Fills the default settings and bindings.
void controls_defaults(ControlsRecord* out);
