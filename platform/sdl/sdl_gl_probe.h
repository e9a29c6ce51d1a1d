// Tells, before any OpenGL library is loaded, whether OpenGL could draw on the GPU for this
// window. Loading a software rasterizer only to find that out costs tens of megabytes.
#pragma once

struct SDL_Window;

// True only when it is certain that SDL's OpenGL renderer would draw on the CPU: the system has
// no GPU device node at all (a container, a machine without a GPU driver), or the window is on an
// X11 display that offers none of the ways a GPU driver reaches it (DRI3, DRI2, NVIDIA's own
// GLX), as Xvfb and plain VNC servers do. False when unsure, and when a renderer is asked for by
// name (SDL_RENDER_DRIVER): the renderer is then made and asked, as before.
bool gl_known_to_render_on_cpu(SDL_Window* window);
