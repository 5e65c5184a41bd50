type MaterialBlobAsset
version 1
---
shader_source "shaders/renderer_standard.glsl"
depth_test 1
depth_write 1
cull_mode 1
properties 2
name "color"
type MAT_PROP_COLOR4
value 0.09 0.09 0.10 1
name "smoothness"
type MAT_PROP_FLOAT
value 0.55
