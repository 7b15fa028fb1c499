# The benchmarks' stream: 10 s of 1920x1080 H.264 at 30 fps and about 8 Mbit/s
# of moving, textured content (a zone plate whose rings move, colour bars
# scrolling across its lower third, noise over all of it), encoded with
# CABAC and the deblocking filter, without B-frames, a key frame every 2 s,
# as a phone's camera stream. Decoding it costs what a phone's stream costs;
# the test phone's live pattern compresses to about 1 KB a frame. Made once.
find_program(GST_LAUNCH gst-launch-1.0 REQUIRED)
set(QUORVEL_BENCH_STREAM ${CMAKE_CURRENT_BINARY_DIR}/textured-1080p30.h264)
set(stream_caps width=1920,height=1080,framerate=30/1)
add_custom_command(
  OUTPUT ${QUORVEL_BENCH_STREAM}
  COMMAND ${GST_LAUNCH} -q
    compositor name=mix background=black sink_1::ypos=720 sink_2::alpha=0.2
    ! video/x-raw,format=I420,${stream_caps}
    ! x264enc tune=zerolatency speed-preset=veryfast bitrate=8000 key-int-max=60
    ! h264parse config-interval=-1 ! video/x-h264,stream-format=byte-stream,alignment=au
    ! filesink location=${QUORVEL_BENCH_STREAM}.part
    videotestsrc num-buffers=300 pattern=zone-plate kx2=20 ky2=20 kt=2 ! video/x-raw,${stream_caps} ! mix.
    videotestsrc num-buffers=300 pattern=smpte horizontal-speed=6 ! video/x-raw,width=1920,height=360,framerate=30/1 ! mix.
    videotestsrc num-buffers=300 pattern=snow ! video/x-raw,${stream_caps} ! mix.
  COMMAND ${CMAKE_COMMAND} -E rename ${QUORVEL_BENCH_STREAM}.part ${QUORVEL_BENCH_STREAM}
  DEPENDS ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Encoding the benchmarks' textured 1080p30 stream"
  VERBATIM)
add_custom_target(bench_textured_stream DEPENDS ${QUORVEL_BENCH_STREAM})
