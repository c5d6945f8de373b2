#pragma once

#include "common/utils.h"

// The hidden window the GL tests run in; its context is current.
extern GLFWwindow* test_window;
