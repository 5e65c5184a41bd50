type MaterialBlobAsset
version 1
---
shader_source "shaders/renderer_standard.glsl"
depth_test 1
depth_write 1
cull_mode 1
properties 3
name "color"
type MAT_PROP_COLOR4
value 1.0 0.62 0.12 1
name "emission_color"
type MAT_PROP_COLOR3
value 1.0 0.62 0.12
name "emission_intensity"
type MAT_PROP_FLOAT
value 40000
