// The one way to include Boost.Asio in this project. Boost 1.74's coroutine support uses
// std::exchange without including <utility>, so g++ 12 needs it first.
#pragma once

// The order matters, and `make format` would sort it.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
// clang-format on
