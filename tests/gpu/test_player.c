/* A small character player for the tests: it implements the player contract for a test
 * format of its own, a few coloured rectangles moving at constant speeds.
 *
 * File: "KMQ1", u32 count (1..16), then per rectangle seven 32-bit little-endian values:
 * colour 0xAARRGGBB, then floats width, height, x, y (top-left relative to the
 * character's origin, the screen's centre moved by the placement) and vx, vy (pixels per
 * frame). The variable "speed" scales every speed (1 at first).
 *
 * It also holds the engine to the contract's promise of a current GL context: calls that
 * find none are counted (kmp_test_calls_without_context).
 */
#include <GLES3/gl3.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "gpu/player_contract.h"

#define MAX_QUADS 16
#define MAX_TIMELINES 8

struct kmp_driver {
  int width, height;
  int players;
};

typedef struct {
  uint32_t colour;
  float w, h, x, y, vx, vy;
} quad;

struct kmp_player {
  kmp_driver* driver;
  int count;
  quad quads[MAX_QUADS];
  float time;
  int held;
  float coord_x, coord_y, offset_x, offset_y, view_w, view_h;
  float speed;
  char timelines[MAX_TIMELINES][64];
};

/* Calls that found no GL context current on the calling thread: the contract promises
 * the engine's context with every call (the tests read this through
 * kmp_test_calls_without_context). */
static _Atomic int calls_without_context;

static void check_context(void) {
  if (glGetString(GL_VERSION) == NULL) ++calls_without_context;
}

int kmp_test_calls_without_context(void) { return calls_without_context; }

int kmp_contract_version(void) { return KMP_CONTRACT_VERSION; }

kmp_driver* kmp_create_driver(const kmp_device* device) {
  check_context();
  if (!device || device->contract_version != KMP_CONTRACT_VERSION) return NULL;
  kmp_driver* d = calloc(1, sizeof *d);
  if (!d) return NULL;
  d->width = device->screen_width;
  d->height = device->screen_height;
  return d;
}

void kmp_setup_driver(kmp_driver* driver, int flags) {
  check_context();
  (void)driver;
  (void)flags;
}

void kmp_release_driver(kmp_driver* driver) {
  check_context();
  free(driver);
}

static uint32_t u32_at(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static float float_at(const unsigned char* p) {
  uint32_t v = u32_at(p);
  float f;
  memcpy(&f, &v, 4);
  return f;
}

int kmp_load_player(kmp_driver* driver, const void* bytes, size_t count, kmp_player** out) {
  check_context();
  const unsigned char* b = bytes;
  *out = NULL;
  if (!driver || count < 8 || memcmp(b, "KMQ1", 4) != 0) return 1;
  uint32_t quads = u32_at(b + 4);
  if (quads < 1 || quads > MAX_QUADS || count != 8 + (size_t)quads * 28) return 1;
  kmp_player* p = calloc(1, sizeof *p);
  if (!p) return 1;
  p->driver = driver;
  p->count = (int)quads;
  p->speed = 1.0f;
  p->view_w = (float)driver->width;
  p->view_h = (float)driver->height;
  for (uint32_t i = 0; i < quads; ++i) {
    const unsigned char* q = b + 8 + i * 28;
    quad* d = &p->quads[i];
    d->colour = u32_at(q);
    d->w = float_at(q + 4);
    d->h = float_at(q + 8);
    d->x = float_at(q + 12);
    d->y = float_at(q + 16);
    d->vx = float_at(q + 20);
    d->vy = float_at(q + 24);
    if (!isfinite(d->w) || !isfinite(d->h) || !isfinite(d->x) || !isfinite(d->y) || !isfinite(d->vx) ||
        !isfinite(d->vy) || d->w < 0 || d->h < 0) {
      free(p);
      return 1;
    }
  }
  ++driver->players;
  *out = p;
  return 0;
}

void kmp_release_player(kmp_driver* driver, kmp_player* player) {
  check_context();
  if (driver && player) --driver->players;
  free(player);
}

void kmp_prepare(kmp_player* player) {
  check_context();
  player->time = 0;
}
void kmp_set_param_a(kmp_player* player, float value) { (void)player, (void)value; }
void kmp_set_param_b(kmp_player* player, float value) { (void)player, (void)value; }
void kmp_set_param_c(kmp_player* player, float value) { (void)player, (void)value; }
void kmp_set_coord(kmp_player* player, float x, float y) {
  player->coord_x = x;
  player->coord_y = y;
}
void kmp_set_offset(kmp_player* player, float x, float y) {
  player->offset_x = x;
  player->offset_y = y;
}
void kmp_set_viewport(kmp_player* player, float width, float height) {
  player->view_w = width;
  player->view_h = height;
}
void kmp_hold(kmp_player* player, float amount, const float values[4]) {
  (void)values;
  player->held = amount != 0.0f;
}
void kmp_release_hold(kmp_player* player) { player->held = 0; }

void kmp_set_variable(kmp_player* player, const char* name, float value, float frames, int flags) {
  (void)frames;
  (void)flags;
  if (strcmp(name, "speed") == 0) player->speed = value;
}

void kmp_play_timeline(kmp_player* player, const char* name, int flags) {
  (void)flags;
  for (int i = 0; i < MAX_TIMELINES; ++i) {
    if (strcmp(player->timelines[i], name) == 0) return;
  }
  for (int i = 0; i < MAX_TIMELINES; ++i) {
    if (player->timelines[i][0] == 0) {
      strncpy(player->timelines[i], name, sizeof player->timelines[i] - 1);
      return;
    }
  }
}

void kmp_stop_timeline(kmp_player* player, const char* name) {
  for (int i = 0; i < MAX_TIMELINES; ++i)
    if (strcmp(player->timelines[i], name) == 0) player->timelines[i][0] = 0;
}

int kmp_is_timeline_playing(kmp_player* player, const char* name) {
  for (int i = 0; i < MAX_TIMELINES; ++i) {
    if (player->timelines[i][0] == 0) continue;
    if (name[0] == 0 || strcmp(player->timelines[i], name) == 0) return 1;
  }
  return 0;
}

void kmp_rewind(int flag, kmp_player* player) {
  if (flag == 1) player->time = 0;
}

void kmp_progress(kmp_player* player, float frames) {
  check_context();
  if (!player->held) player->time += frames;
}

int kmp_is_animating(kmp_player* player) {
  if (player->held || player->speed == 0.0f) return 0;
  for (int i = 0; i < player->count; ++i)
    if (player->quads[i].vx != 0.0f || player->quads[i].vy != 0.0f) return 1;
  return 0;
}

#ifndef KMP_TEST_WITHOUT_DRAW
void kmp_draw(kmp_player* player) {
  check_context();
  glEnable(GL_SCISSOR_TEST);
  for (int i = 0; i < player->count; ++i) {
    const quad* q = &player->quads[i];
    const float t = player->time * player->speed;
    const float x = player->view_w / 2 + player->coord_x + player->offset_x + q->x + q->vx * t;
    const float y = player->view_h / 2 + player->coord_y + player->offset_y + q->y + q->vy * t;
    const int ix = (int)floorf(x), iy = (int)floorf(y);
    if (q->w < 1 || q->h < 1) continue;
    glScissor(ix, iy, (GLsizei)q->w, (GLsizei)q->h);
    /* The engine's framebuffers hold blue first and red third. */
    glClearColor((float)(q->colour & 0xFF) / 255.0f, (float)((q->colour >> 8) & 0xFF) / 255.0f,
                 (float)((q->colour >> 16) & 0xFF) / 255.0f, (float)(q->colour >> 24) / 255.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
}
#endif
