// BLOCK_UI_RESOURCES(name) defines, at namespace scope, the function
// blockUiInitResources_name(), which makes the images of the program's
// resource file resources/name.* known to the desktop layer. A dialog that
// shows them calls it first; repeating the call does no harm. With Qt the
// images are compiled into a static library and are registered by hand;
// the Win32 back end finds them in the program's resource section.
#pragma once

#if defined(BLOCK_UI_WIN32)
#define BLOCK_UI_RESOURCES(name) \
    static void blockUiInitResources_##name() {}
#else
#define BLOCK_UI_RESOURCES(name)       \
    int qInitResources_##name();        \
    static void blockUiInitResources_##name() { qInitResources_##name(); }
#endif
