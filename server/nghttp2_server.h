// The start of a server connection of libnghttp2, as the HTTP and gRPC listeners both make it:
// the session with the listener's callbacks and options, the first SETTINGS frame and the
// connection's receive window.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>

namespace lumivale::server {

struct Nghttp2ServerSetup {
  nghttp2_on_begin_headers_callback on_begin_headers = nullptr;
  nghttp2_on_header_callback on_header = nullptr;
  nghttp2_on_frame_recv_callback on_frame_recv = nullptr;
  nghttp2_on_data_chunk_recv_callback on_data_chunk = nullptr;
  nghttp2_on_stream_close_callback on_stream_close = nullptr;
  nghttp2_on_frame_send_callback on_frame_send = nullptr;  // optional
  // Windows given back by the listener itself instead of as data arrives.
  bool manual_window_updates = false;
  // Header values with white space around them are read rather than refused.
  bool lenient_header_white_space = false;
  std::uint32_t max_concurrent_streams = 100;
  std::uint32_t stream_window = 65535;
  std::int32_t connection_window = 65535;
  // Announced as SETTINGS_MAX_HEADER_LIST_SIZE (0: not announced); the listener enforces it.
  std::uint32_t max_header_list_size = 0;
};

// Makes `*session` for `user`, sends the settings and opens the connection window: false when
// the library refuses any step (the session, if made, is the caller's to delete).
inline bool start_nghttp2_server(nghttp2_session** session, void* user,
                                 const Nghttp2ServerSetup& setup) {
  nghttp2_session_callbacks* cb = nullptr;
  if (nghttp2_session_callbacks_new(&cb) != 0) return false;
  nghttp2_session_callbacks_set_on_begin_headers_callback(cb, setup.on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cb, setup.on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, setup.on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, setup.on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, setup.on_stream_close);
  if (setup.on_frame_send != nullptr) {
    nghttp2_session_callbacks_set_on_frame_send_callback(cb, setup.on_frame_send);
  }
  nghttp2_option* option = nullptr;
  if (nghttp2_option_new(&option) != 0) {
    nghttp2_session_callbacks_del(cb);
    return false;
  }
  if (setup.manual_window_updates) nghttp2_option_set_no_auto_window_update(option, 1);
  if (setup.lenient_header_white_space) {
    nghttp2_option_set_no_rfc9113_leading_and_trailing_ws_validation(option, 1);
  }
  const int rv = nghttp2_session_server_new2(session, cb, user, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(cb);
  if (rv != 0) return false;
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, setup.max_concurrent_streams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, setup.stream_window},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, setup.max_header_list_size}};
  const std::size_t count = setup.max_header_list_size != 0 ? 3 : 2;
  if (nghttp2_submit_settings(*session, NGHTTP2_FLAG_NONE, settings, count) != 0) return false;
  return nghttp2_session_set_local_window_size(*session, NGHTTP2_FLAG_NONE, 0,
                                               setup.connection_window) == 0;
}

}  // namespace lumivale::server
