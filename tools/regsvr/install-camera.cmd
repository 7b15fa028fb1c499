#!/bin/sh
# Sets the Quorvel virtual camera up for this user: registers the camera
# library that sits beside this script, so that programs opening the camera
# can load it. Run it again after moving the programs.
set -eu
here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd -P)
exec "$here/quorvel-regsvr" "$here/libquorvel_camera.so"
