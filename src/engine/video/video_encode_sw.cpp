// OpenH264 behind the encoder backend table. The main thread queues slots; the worker waits for
// the GPU to reach a slot's value, splits NV12's chroma into I420, encodes one access unit and
// stores it in the slot's packet buffer. One lock guards both queues and the slot records.
#include "engine/video/video_encode_sw.h"

#include <string.h>
#include <wels/codec_api.h>

#include "engine/gpu/gpu.h"
#include "lib/log.h"
#include "lib/memory.h"
#include "os/os.h"

namespace {

// sw_submit fills the request fields under the lock, and the worker reads them unlocked after
// popping the slot, so a slot must not be submitted again before it is ready.
struct SwSlot {
  u64 value;
  u64 frame_index;
  u32 keyframe_request;
  u8* packet;
  u32 packet_size;
  u32 packet_capacity;
  // Set last and under the lock, once the packet bytes are complete, so a reader that sees 1 gets
  // a whole packet.
  u32 ready;
};

struct SwQueue {
  u32 slots[GPU_VIDEO_MAX_SURFACES];
  u32 head;
  u32 count;
};

// There is no check for a full ring: it has an entry for every possible slot, which is enough
// while each slot is queued at most once. With 8 entries, head 6 and count 3, the new slot goes to
// (6 + 3) % 8 = 1.
void queue_push(SwQueue* q, u32 slot) {
  q->slots[(q->head + q->count) % GPU_VIDEO_MAX_SURFACES] = slot;
  q->count++;
}
u32 queue_pop(SwQueue* q) {
  u32 s = q->slots[q->head];
  q->head = (q->head + 1) % GPU_VIDEO_MAX_SURFACES;
  q->count--;
  return s;
}

}  // namespace

// Lives in its own arena. Once the thread runs, encoder, header and planes belong to the worker,
// while the mutex guards the queue, the flags and each slot's ready state.
struct GpuVideoSession {
  GpuVideoSessionDesc desc;
  Arena* arena;  // packet buffers and the I420 planes
  ISVCEncoder* encoder;
  u8* header;  // SPS and PPS with their start codes
  u32 header_size;
  u8* planes[3];  // I420 input
  OsThread* thread;
  OsMutex* mutex;
  OsCondVar* work;
  OsCondVar* state;
  SwQueue submitted;
  u32 init_done;
  u32 init_ok;
  u32 stop;
  // Never cleared: from then on submits are refused, waits return at once and the worker pops
  // slots without encoding them.
  u32 failed;
  SwSlot slots[GPU_VIDEO_MAX_SURFACES];
};

static const char* const k_name = "OpenH264 (software)";

// Takes the mutex itself, so call it without holding the lock. Waking state lets a thread blocked
// in sw_wait see the failure instead of running into its timeout.
static void sw_fail(GpuVideoSession* s, const char* step, i64 code) {
  QN_LOG_ERROR("gpu", "video encode: % % failed (%)", k_name, step, code);
  os_mutex_lock(s->mutex);
  s->failed = 1;
  os_cond_wake_all(s->state);
  os_mutex_unlock(s->mutex);
}

// Start code (3 or 4 bytes) positions: returns the NAL type of the unit at data[at..] or -1.
static i32 nal_type_at(const u8* d, u32 size, u32 at) {
  // A four-byte start code matches one position later, on its last three bytes. For 00 00 01 65
  // the type is 0x65 & 0x1F = 5, an IDR slice; 67 gives 7, an SPS.
  if (at + 3 < size && d[at] == 0 && d[at + 1] == 0 && d[at + 2] == 1) return d[at + 3] & 0x1F;
  return -1;
}

// 1 when the bytes hold a NAL unit of this type after a three-byte start code.
static b32 holds_nal(const u8* d, u32 size, i32 type) {
  for (u32 i = 0; i + 3 < size; i++)
    if (nal_type_at(d, size, i) == type) return 1;
  return 0;
}

// Runs on the worker thread. On failure the encoder may already exist; sw_worker destroys it in
// either case.
static b32 sw_init(GpuVideoSession* s) {
  const GpuVideoEncoderDesc& g = s->desc.settings;
  if (WelsCreateSVCEncoder(&s->encoder) != 0 || !s->encoder) {
    sw_fail(s, "creating the encoder", -1);
    return 0;
  }
  i32 quiet = WELS_LOG_QUIET;
  s->encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  SEncParamExt p;
  memset(&p, 0, sizeof p);
  s->encoder->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = (int)g.width;
  p.iPicHeight = (int)g.height;
  p.iTargetBitrate = (int)(g.kbps * 1000u);
  // Offline sessions may peak at twice the target: 8000 kbps gives a target of 8,000,000 and a
  // maximum of 16,000,000 bits per second.
  p.iMaxBitrate = (int)(g.kbps * (g.offline ? 2000u : 1000u));
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = (float)g.fps;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.uiIntraPeriod = 0;  // IDR at the start and on request only
  // Parameter set ids stay the same from one IDR to the next; store_picture relies on this when it
  // puts a remembered header before a later IDR.
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.bEnableSSEI = false;
  p.iEntropyCodingModeFlag = 1;  // CABAC
  p.bEnableFrameSkip = false;
  p.bEnableSceneChangeDetect = false;
  p.bEnableLongTermReference = false;
  p.iMultipleThreadIdc = 1;
  p.iNumRefFrame = 1;
  SSpatialLayerConfig& l = p.sSpatialLayers[0];
  l.iVideoWidth = (int)g.width;
  l.iVideoHeight = (int)g.height;
  l.fFrameRate = (float)g.fps;
  l.iSpatialBitrate = p.iTargetBitrate;
  l.iMaxSpatialBitrate = p.iMaxBitrate;
  l.uiProfileIdc = PRO_HIGH;
  l.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  l.sSliceArgument.uiSliceNum = 1;
  l.bVideoSignalTypePresent = true;
  l.uiVideoFormat = VF_UNDEF;
  l.bFullRange = false;
  // This describes the picture as limited-range BT.709, the same as the colr box in video_mp4.cpp,
  // so change both together.
  l.bColorDescriptionPresent = true;
  l.uiColorPrimaries = CP_BT709;
  l.uiTransferCharacteristics = TRC_BT709;
  l.uiColorMatrix = CM_BT709;
  int rc = s->encoder->InitializeExt(&p);
  if (rc != 0) {
    sw_fail(s, "InitializeExt", rc);
    return 0;
  }
  int format = videoFormatI420;
  s->encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  return 1;
}

// The slot's picture as I420 in the session's planes.
static void split_planes(GpuVideoSession* s, u32 slot) {
  const GpuVideoSlotMemory& m = s->desc.slots[slot];
  const u32 w = s->desc.settings.width, h = s->desc.settings.height;
  for (u32 y = 0; y < h; y++) memcpy(s->planes[0] + (u64)y * w, m.luma + (u64)y * m.luma_pitch, w);
  const u32 cw = w / 2;
  for (u32 y = 0; y < h / 2; y++) {
    const u8* src = m.chroma + (u64)y * m.chroma_pitch;
    u8* cb = s->planes[1] + (u64)y * cw;
    u8* cr = s->planes[2] + (u64)y * cw;
    // NV12 interleaves chroma as Cb Cr pairs: a row of a picture 4 wide holds Cb0 Cr0 Cb1 Cr1,
    // which becomes Cb0 Cb1 and Cr0 Cr1.
    for (u32 x = 0; x < cw; x++) {
      cb[x] = src[2 * x];
      cr[x] = src[2 * x + 1];
    }
  }
}

// Stores one encoded picture in the in-flight slot, with the sequence header in front of an IDR
// that carries none.
static void store_picture(GpuVideoSession* s, u32 slot, const SFrameBSInfo* info) {
  // The total is summed before any copy, so an oversized picture is refused before it can run past
  // the packet buffer.
  u32 size = 0;
  for (int i = 0; i < info->iLayerNum; i++) {
    const SLayerBSInfo& l = info->sLayerInfo[i];
    for (int n = 0; n < l.iNalCount; n++) size += (u32)l.pNalLengthInByte[n];
  }
  SwSlot* out = &s->slots[slot];
  u8* pic = out->packet;  // the picture is gathered at the end of the buffer when a header goes first
  if (size > out->packet_capacity) {
    QN_LOG_ERROR("gpu", "video encode: a % byte picture overflows the % byte packet buffer", size, out->packet_capacity);
    sw_fail(s, "storing a picture", -1);
    return;
  }
  u32 at = 0;
  for (int i = 0; i < info->iLayerNum; i++) {
    const SLayerBSInfo& l = info->sLayerInfo[i];
    u32 bytes = 0;
    for (int n = 0; n < l.iNalCount; n++) bytes += (u32)l.pNalLengthInByte[n];
    memcpy(pic + at, l.pBsBuf, bytes);
    at += bytes;
  }
  const b32 idr = holds_nal(pic, size, 5);
  const b32 has_sps = holds_nal(pic, size, 7);
  if (has_sps) {
    // Remember the header: every unit before the first slice.
    u32 end = 0;
    for (u32 i = 0; i + 3 < size; i++) {
      i32 t = nal_type_at(pic, size, i);
      if (t == 5 || t == 1) {
        // A zero just before the match means the slice has a four-byte start code, and that zero
        // belongs to the slice, not to the header. A match at 31 with a zero at 30 ends the header
        // at 30.
        end = i > 0 && pic[i - 1] == 0 ? i - 1 : i;
        break;
      }
    }
    // 4096 is the size of the header buffer, which is allocated once and overwritten by later
    // headers; a longer header is not remembered.
    if (end > 0 && end <= 4096) {
      if (!s->header) s->header = (u8*)arena_push(s->arena, 4096, 16, 0);
      memcpy(s->header, pic, end);
      s->header_size = end;
    }
  }
  u32 total = size;
  if (idr && !has_sps && s->header_size) {
    total = size + s->header_size;
    if (total > out->packet_capacity) {
      QN_LOG_ERROR("gpu", "video encode: a % byte picture overflows the % byte packet buffer", total, out->packet_capacity);
      sw_fail(s, "storing a picture", -1);
      return;
    }
    // The ranges can overlap, hence memmove, and it must run before the header is written over the
    // start of the picture.
    memmove(pic + s->header_size, pic, size);
    memcpy(pic, s->header, s->header_size);
  }
  os_mutex_lock(s->mutex);
  out->packet_size = total;
  out->ready = 1;
  os_cond_wake_all(s->state);
  os_mutex_unlock(s->mutex);
}

static void encode_slot(GpuVideoSession* s, u32 slot) {
  SwSlot* sl = &s->slots[slot];
  // The device's own fence deadline: 5 s on a hardware adapter; a software rasteriser on a busy
  // machine can take longer than that over one frame, which is slow, not lost.
  if (!s->desc.wait_gpu(s->desc.wait_user, sl->value, gpu_fence_deadline_ms())) {
    QN_LOG_ERROR("gpu", "video encode: frame % never reached the readback", sl->frame_index);
    sw_fail(s, "readback", -1);
    return;
  }
  split_planes(s, slot);
  const GpuVideoEncoderDesc& g = s->desc.settings;
  SSourcePicture pic;
  memset(&pic, 0, sizeof pic);
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = (int)g.width;
  pic.iPicHeight = (int)g.height;
  pic.iStride[0] = (int)g.width;
  pic.iStride[1] = pic.iStride[2] = (int)(g.width / 2);
  pic.pData[0] = s->planes[0];
  pic.pData[1] = s->planes[1];
  pic.pData[2] = s->planes[2];
  // Milliseconds, computed from the index each time so that rounding does not add up: at 60 fps
  // frames 1, 2 and 3 give 16, 33 and 50.
  pic.uiTimeStamp = (long long)(sl->frame_index * 1000 / g.fps);
  if (sl->keyframe_request) {
    int rc = s->encoder->ForceIntraFrame(true);
    if (rc != 0) {
      sw_fail(s, "forcing a keyframe", rc);
      return;
    }
  }
  SFrameBSInfo info;
  memset(&info, 0, sizeof info);
  int rc = s->encoder->EncodeFrame(&pic, &info);
  if (rc != 0) {
    sw_fail(s, "EncodeFrame", rc);
    return;
  }
  // A skipped picture is an access unit without a slice (size 0); the reader sees it.
  store_picture(s, slot, &info);
}

static void sw_worker(void* arg) {
  GpuVideoSession* s = (GpuVideoSession*)arg;
  b32 ok = sw_init(s);
  os_mutex_lock(s->mutex);
  s->init_ok = ok;
  s->init_done = 1;
  os_cond_wake_all(s->state);
  os_mutex_unlock(s->mutex);
  if (ok) {
    for (;;) {
      os_mutex_lock(s->mutex);
      while (!s->stop && !s->submitted.count) os_cond_wait(s->work, s->mutex, 0);
      // An empty queue here means stop was set. Stop alone does not end the loop, so slots queued
      // before it are still taken first.
      if (!s->submitted.count) {
        os_mutex_unlock(s->mutex);
        break;
      }
      u32 slot = queue_pop(&s->submitted);
      b32 failed = s->failed;
      os_mutex_unlock(s->mutex);
      if (!failed) encode_slot(s, slot);
    }
  }
  if (s->encoder) {
    s->encoder->Uninitialize();
    WelsDestroySVCEncoder(s->encoder);
    s->encoder = nullptr;
  }
}

// Also cleans up a session that sw_open could not finish, hence the null checks. The join comes
// first because the worker uses the mutex, the condition variables and the arena until it returns.
static void sw_close(GpuVideoSession* s) {
  if (!s) return;
  if (s->thread) {
    os_mutex_lock(s->mutex);
    s->stop = 1;
    os_cond_wake_all(s->work);
    os_mutex_unlock(s->mutex);
    os_thread_join(s->thread, 0);
  }
  if (s->state) os_cond_destroy(s->state);
  if (s->work) os_cond_destroy(s->work);
  if (s->mutex) os_mutex_destroy(s->mutex);
  Arena* arena = s->arena;
  arena_destroy(arena);  // the session lives in it
}

// Blocks until the worker has finished sw_init, so an encoder that cannot start is reported here
// and not at the first submit.
static b32 sw_open(const GpuVideoSessionDesc* desc, GpuVideoSession** out) {
  *out = nullptr;
  const GpuVideoEncoderDesc& g = desc->settings;
  const u64 nv12 = (u64)g.width * g.height * 3 / 2;
  // Each packet buffer is larger than the raw picture: 1920 x 1080 is 3,110,400 bytes of NV12,
  // rounded up to 3,145,728, and 65,536 more make 3,211,264.
  const u64 capacity = align_up(nv12, QN_KB(64)) + QN_KB(64);
  const u64 total = sizeof(GpuVideoSession) + capacity * g.surfaces + nv12 + QN_KB(64) + 4096;
  Arena* arena = ARENA_CREATE(align_up(total, QN_KB(64)) + QN_MB(1), QN_KB(64));
  if (!arena) return 0;
  arena_set_name(arena, "video encode sw");
  GpuVideoSession* s = arena_push_array<GpuVideoSession>(arena, 1);
  s->desc = *desc;
  s->arena = arena;
  for (u32 i = 0; i < g.surfaces; i++) {
    s->slots[i].packet = (u8*)arena_push(arena, capacity, 16, 0);
    s->slots[i].packet_capacity = (u32)capacity;
  }
  s->planes[0] = (u8*)arena_push(arena, nv12, 16, 0);
  s->planes[1] = s->planes[0] + (u64)g.width * g.height;
  s->planes[2] = s->planes[1] + (u64)(g.width / 2) * (g.height / 2);
  s->mutex = os_mutex_create();
  s->work = os_cond_create();
  s->state = os_cond_create();
  s->thread = os_thread_create(sw_worker, s);
  if (!s->thread) {
    sw_close(s);
    return 0;
  }
  os_thread_set_name(s->thread, "video-encode-sw");
  os_mutex_lock(s->mutex);
  while (!s->init_done) os_cond_wait(s->state, s->mutex, 0);
  b32 ok = s->init_ok;
  os_mutex_unlock(s->mutex);
  if (!ok) {
    sw_close(s);
    return 0;
  }
  *out = s;
  return 1;
}

// Clearing ready and queueing happen under one lock, so a poll after the submit cannot take the
// slot's previous packet for the new one. Returns 0 with nothing queued once the session has
// failed.
static b32 sw_submit(GpuVideoSession* s, u32 slot, u64 value, u64 frame_index, u32 keyframe) {
  os_mutex_lock(s->mutex);
  b32 ok = !s->failed;
  if (ok) {
    SwSlot* sl = &s->slots[slot];
    sl->value = value;
    sl->frame_index = frame_index;
    sl->keyframe_request = keyframe;
    sl->packet_size = 0;
    sl->ready = 0;
    queue_push(&s->submitted, slot);
    os_cond_wake_all(s->work);
  }
  os_mutex_unlock(s->mutex);
  return ok;
}

static b32 sw_poll(GpuVideoSession* s, u32 slot) {
  os_mutex_lock(s->mutex);
  b32 r = s->slots[slot].ready || s->failed;
  os_mutex_unlock(s->mutex);
  return r;
}

static b32 sw_wait(GpuVideoSession* s, u32 slot, u32 timeout_ms) {
  const u64 start = os_now_ns();
  os_mutex_lock(s->mutex);
  // All slots share the state condition, so a wake may be for another slot; the loop tests again
  // and waits only for the time left.
  while (!s->slots[slot].ready && !s->failed) {
    u64 waited_ms = (os_now_ns() - start) / 1000000;
    if (waited_ms >= timeout_ms) break;
    u64 left = timeout_ms - waited_ms;
    os_cond_wait(s->state, s->mutex, (left ? left : 1) * 1000);
  }
  b32 r = s->slots[slot].ready || s->failed;
  os_mutex_unlock(s->mutex);
  return r;
}

static b32 sw_read_packet(GpuVideoSession* s, u32 slot, GpuVideoPacket* packet) {
  os_mutex_lock(s->mutex);
  const SwSlot* sl = &s->slots[slot];
  b32 ok = !s->failed && sl->ready;
  if (ok) {
    // Points into the slot's own buffer without a copy, so the bytes last only until the slot is
    // submitted and encoded again.
    packet->data = sl->packet;
    packet->size = sl->packet_size;
    packet->keyframe = holds_nal(sl->packet, sl->packet_size, 5);
  }
  os_mutex_unlock(s->mutex);
  return ok;
}

static void sw_release_packet(GpuVideoSession* s, u32 slot) {
  os_mutex_lock(s->mutex);
  s->slots[slot].packet_size = 0;
  s->slots[slot].ready = 0;
  os_mutex_unlock(s->mutex);
}

// Filled by position, so the order here must follow the fields of GpuVideoEncoderBackend.
static const GpuVideoEncoderBackend k_sw_backend = {
    GPU_VIDEO_BACKEND_SOFTWARE, sw_open, sw_close, sw_submit, sw_poll, sw_wait, sw_read_packet, sw_release_packet,
};

const GpuVideoEncoderBackend* video_encode_sw_backend() { return &k_sw_backend; }
