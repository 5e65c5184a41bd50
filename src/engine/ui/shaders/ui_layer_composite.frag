#version 450
// A layer holds premultiplied colour in the space the frame blends in (linear for an sRGB
// target, encoded for one without an sRGB view); laid over the frame with "one, one minus
// source alpha" it gives what the layer's draws would have given drawn straight.
layout(set = 2, binding = 96) uniform texture2D u_layer;
layout(set = 2, binding = 137) uniform sampler u_sampler;
layout(location = 0) flat in vec2 v_placement;
layout(location = 0) out vec4 out_color;

void main() { out_color = texelFetch(sampler2D(u_layer, u_sampler), ivec2(gl_FragCoord.xy - v_placement), 0); }
