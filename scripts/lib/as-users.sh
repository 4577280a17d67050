# Helpers for the test scripts that hand the stack to ordinary users: run as
# root in a mount namespace of their own (test-stack.sh, which this file
# sources, with private-bus.sh), they give the users what a desktop gives
# them and run each step as one of them with setpriv.
#
# Needs $tmp (the test's folder, which every user can read) and a function
# user_env WHO that prints the environment of user WHO, a line NAME=VALUE
# each.

source "${BASH_SOURCE[0]%/*}/test-stack.sh"
source "${BASH_SOURCE[0]%/*}/private-bus.sh"

# /dev/fuse as a desktop has it: open to every user (a node of the test's
# own, on a tmpfs at $tmp/dev, over the machine's).
open_fuse_to_users() {
  mkdir -p "$tmp/dev"
  mount -t tmpfs -o mode=0755,size=16k kestrune-dev "$tmp/dev"
  mknod -m 0666 "$tmp/dev/fuse" c 10 229
  mount --bind "$tmp/dev/fuse" /dev/fuse
}

# Undoes open_fuse_to_users, as far as it came.
close_fuse_to_users() {
  umount /dev/fuse 2>/dev/null
  umount "$tmp/dev" 2>/dev/null
  return 0
}

# as WHO COMMAND...: runs the command line as user WHO with the user's own
# environment alone: the lines NAME=VALUE that user_env WHO prints, and the
# variables of the array user_vars (what the script's command lines use).
user_vars=()
as() {
  local who=$1 vars
  shift
  mapfile -t vars < <(user_env "$who")
  setpriv --reuid="$who" --regid="$who" --clear-groups env -i "${vars[@]}" "${user_vars[@]}" "$@"
}
# The same in the background ("start_as ... &"), without user_vars: the
# subshell becomes the program, so that $! is its id.
start_as() {
  local who=$1 vars
  shift
  mapfile -t vars < <(user_env "$who")
  exec setpriv --reuid="$who" --regid="$who" --clear-groups env -i "${vars[@]}" "$@"
}
