// The DUNMORVALE executable: the engine's process entry runs the game's hooks with this
// configuration.
#include "shell/qn_engine.h"

static QnAppConfig dunmorvale_config() {
  QnAppConfig c{};
  c.title = "DUNMORVALE";
  c.width = 1280;
  c.height = 720;
  c.frame_rate = 60.0f;
  return c;
}

extern const QnAppConfig qn_app_config = dunmorvale_config();
