#pragma once

#include <QString>

// A shared module of our own, loaded into the process for good. A program that keeps its
// heavy dependencies in modules loads one only when a piece of work needs it, so that starting
// up maps only what the common paths use.
//
// The module is named by its full path: the loader's own search (run paths) depends on which
// object calls dlopen, and a sanitizer's interceptor is such an object. Every symbol the module
// needs must resolve at once, so that a module built against another program fails here, with
// the loader's reason, and not at its first call. A module is never unloaded: what its static
// objects registered (functions, texts) stays valid until exit.
namespace SharedModule {

// True when the module is loaded (now or before); otherwise false with the loader's reason.
bool load(const QString& path, QString* error);

} // namespace SharedModule
