// The software H.264 backend: OpenH264 on a worker thread ("video-encode-sw") that reads each
// slot's NV12 picture from host memory once the GPU wrote it.
#pragma once

#include "engine/gpu/gpu_video.h"

const GpuVideoEncoderBackend* video_encode_sw_backend();
