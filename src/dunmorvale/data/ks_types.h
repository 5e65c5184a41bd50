// The game's reflected record types and the table the start-up hook registers.
#pragma once

#include "lib/blob_asset.h"
#include "lib/reflect.h"

struct KsOverrunBest {
  u32 points;
};

// Gauntlet split ticks of the three bosses and the route taken.
struct KsRecord {
  u32 siege;
  u32 storm;
  u32 empress;
  u32 path;
};

// One record per Gauntlet loadout.
struct KsRecords {
  KsRecord bastion;
  KsRecord arc;
  KsRecord brood;
};

// The update catalog's root record.
struct KsUpdateManifest {
  BlobAssetHeader header;
  struct {
    u32 length;
    char text[64];
  } label;
  u64 build;
  struct {
    u32 length;
    char text[512];
  } url;
  struct {
    u32 length;
    char text[256];
  } sha512;
  u64 size_bytes;
};

static_assert(sizeof(KsOverrunBest) == 4, "KsOverrunBest is 4 bytes");

#define KS_TYPE_COUNT 29u

// The 29 type descriptions in registration order.
const TypeDesc* const* ks_type_table(u32* count);
