// The part of Application that every back end shares: the one application
// object of the program.
#include "ui/application.h"

#include <cassert>

namespace ui {
namespace {

Application* theApplication = nullptr;

}  // namespace

Application::Application() {
    assert(!theApplication && "one application object per program");
    theApplication = this;
}

Application::~Application() {
    if (theApplication == this) theApplication = nullptr;
}

Application* Application::instance() { return theApplication; }

bool Application::InitInstance() { return true; }

Dialog* mainWindow() { return theApplication ? theApplication->mainWindow() : nullptr; }

}  // namespace ui
