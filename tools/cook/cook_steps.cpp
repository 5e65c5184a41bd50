// The table of cooking steps: the one place that says what the cooker makes.
#include "cook/cook_steps.h"

#include "cook/audio/cook_audio.h"

namespace {

const CookStepEntry kSteps[] = {
    {"models", cook_step_models},
    {"materials", cook_step_materials},
    {"font", cook_step_font},
    {"sheets", cook_step_sheets},
    {"environment", cook_step_environment},
    {"audio", cook_step_audio},
};

}  // namespace

const CookStepEntry* cook_steps(u32* count) {
  *count = (u32)(sizeof(kSteps) / sizeof(kSteps[0]));
  return kSteps;
}
