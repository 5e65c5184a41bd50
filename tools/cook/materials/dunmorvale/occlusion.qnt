type MaterialBlobAsset
version 1
---
shader_source "shaders/renderer_standard.glsl"
depth_test 1
depth_write 0
cull_mode 1
is_transparent 1
blend
enabled 1
src_factor 4
dst_factor 5
op 0
src_factor_alpha 1
dst_factor_alpha 5
op_alpha 0
properties 1
name "color"
type MAT_PROP_COLOR4
value 0.15 0.23 0.32 0.035
