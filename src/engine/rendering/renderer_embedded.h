// The accessors of the cooked effect forms of the final program compiled into the program: each
// returns one whole shader variant blob, read in place, and its byte length.
#pragma once

const unsigned char* embed_standard_final_fx_display();
unsigned long long embed_standard_final_fx_display_size();
const unsigned char* embed_standard_final_fx_noise();
unsigned long long embed_standard_final_fx_noise_size();
const unsigned char* embed_standard_final_fx_display_noise();
unsigned long long embed_standard_final_fx_display_noise_size();
