/* The animated-character player contract.
 *
 * Layers can show animated characters drawn by an outside player. The engine loads the
 * player as a shared library named "libkmplayer.so" from the folder of the engine's
 * executable (never from a game folder), with dlopen, and takes every function below by
 * its name. A library that lacks any of them is not used: the engine then runs without
 * players, exactly as without the library.
 *
 * Everything is called with the engine's OpenGL ES 3.0 context current on the calling
 * thread, and from one thread at a time: the thread that runs frame steps, and the main
 * thread at start-up and shutdown (in frame-thread mode these differ). The player draws
 * with that context into whatever framebuffer is bound when kmp_draw is called; it may
 * change any GL state except the framebuffer binding, and the engine sets what it needs
 * again afterwards. Row 0 of the framebuffer is the top of the screen, and its channels
 * are in the engine's pixel order: the first holds blue, the third red (write colours as
 * B, G, R, A).
 *
 * Order the engine relies on:
 *   kmp_contract_version (must return KMP_CONTRACT_VERSION), once after loading;
 *   kmp_create_driver, then kmp_setup_driver: once per GL device (again after a reset);
 *   per character: kmp_load_player; kmp_set_param_a/b/c with 0.5; kmp_set_offset(0, 0);
 *   kmp_prepare;
 *   per frame and character: kmp_is_animating and kmp_is_timeline_playing(""), either
 *   returning 1 makes the engine draw again; kmp_progress with the frames elapsed
 *   (milliseconds x 0.06) once per frame;
 *   per drawing: kmp_set_coord, kmp_set_offset, kmp_set_viewport, kmp_draw;
 *   kmp_release_player for each character before kmp_release_driver.
 * Floats are single precision. Names are UTF-8.
 */
#ifndef KOROMI_GPU_PLAYER_CONTRACT_H
#define KOROMI_GPU_PLAYER_CONTRACT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KMP_CONTRACT_VERSION 1

typedef struct kmp_driver kmp_driver;
typedef struct kmp_player kmp_player;

/* What the engine tells the driver about its device. */
typedef struct kmp_device {
  int contract_version; /* KMP_CONTRACT_VERSION */
  int screen_width;     /* the logical screen */
  int screen_height;
} kmp_device;

typedef int (*kmp_contract_version_fn)(void);
/* The driver of one device; NULL when it cannot be made. */
typedef kmp_driver* (*kmp_create_driver_fn)(const kmp_device* device);
/* Set-up right after creation; the engine passes 0. */
typedef void (*kmp_setup_driver_fn)(kmp_driver* driver, int flags);
typedef void (*kmp_release_driver_fn)(kmp_driver* driver);
/* Loads a character from the bytes of its file (the player copies what it keeps). Returns
 * 0 and the character in *out, or nonzero (and *out NULL) when the file is refused. */
typedef int (*kmp_load_player_fn)(kmp_driver* driver, const void* bytes, size_t count, kmp_player** out);
typedef void (*kmp_release_player_fn)(kmp_driver* driver, kmp_player* player);
/* Called once after loading and the initial placement. */
typedef void (*kmp_prepare_fn)(kmp_player* player);
/* Three values of the character, 0..1 (0.5 after loading); their meaning is the player's. */
typedef void (*kmp_set_param_fn)(kmp_player* player, float value);
/* Placement before each drawing: the character's position relative to the screen's
 * centre in pixels (the layer's offsets / 100 x 0.5), an extra shift (0, 0), and the
 * size of the screen it draws into. */
typedef void (*kmp_set_coord_fn)(kmp_player* player, float x, float y);
typedef void (*kmp_set_offset_fn)(kmp_player* player, float x, float y);
typedef void (*kmp_set_viewport_fn)(kmp_player* player, float width, float height);
/* Holds the character still (amount and four values of the player's choosing), and lets
 * it go again. */
typedef void (*kmp_hold_fn)(kmp_player* player, float amount, const float values[4]);
typedef void (*kmp_release_hold_fn)(kmp_player* player);
/* Sets a variable of the character, moving to the value over `frames` frames. */
typedef void (*kmp_set_variable_fn)(kmp_player* player, const char* name, float value, float frames, int flags);
/* Starts (flags 1) and stops a timeline by name. */
typedef void (*kmp_play_timeline_fn)(kmp_player* player, const char* name, int flags);
typedef void (*kmp_stop_timeline_fn)(kmp_player* player, const char* name);
/* 1 while the named timeline ("": any) plays. */
typedef int (*kmp_is_timeline_playing_fn)(kmp_player* player, const char* name);
/* With flag 1: back to the character's first frame. */
typedef void (*kmp_rewind_fn)(int flag, kmp_player* player);
/* Advances the character by `frames` (1 frame = 1/60 s). */
typedef void (*kmp_progress_fn)(kmp_player* player, float frames);
/* 1 while the character moves (the engine must draw it again). */
typedef int (*kmp_is_animating_fn)(kmp_player* player);
/* Draws the character into the bound framebuffer. */
typedef void (*kmp_draw_fn)(kmp_player* player);

#ifdef __cplusplus
}
#endif

#endif
