// The one way to include Boost.Asio in this project. Boost 1.74's coroutine support uses
// std::exchange without including <utility>, so g++ 12 needs it first. Its configuration finds
// the standard coroutines only under g++; clang 14 has them too (with libstdc++'s <coroutine>), so
// there they are switched on here, before Asio reads its configuration.
#pragma once

#if defined(__clang__) && !defined(BOOST_ASIO_HAS_CO_AWAIT) && __has_include(<coroutine>) && \
    defined(__cpp_impl_coroutine)
#define BOOST_ASIO_HAS_CO_AWAIT 1
#define BOOST_ASIO_HAS_STD_COROUTINE 1
#endif

// The order matters, and `make format` would sort it.
// clang-format off
#include <utility>
#include <boost/asio.hpp>
// clang-format on
