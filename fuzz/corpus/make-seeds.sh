#!/usr/bin/env bash
# Writes the seed corpus of every fuzz target anew. Each seed is one
# meaningful case in the target's fuzz data layout (see the target's
# header comment); the fuzzers grow their own corpora from copies of these.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

# seed <target> <file> <printf format> [arguments...]
seed() {
    local target=$1 file=$2
    shift 2
    mkdir -p "$target"
    # shellcheck disable=SC2059
    printf "$@" >"$target/$file"
}
repeat() { head -c "$2" /dev/zero | tr '\0' "$1"; }

# fuzz_input_reader: [flags] [maximum] [count of read sizes] [read sizes...] [input...]
r=fuzz_input_reader
whole='\x00\x00\x00\x80'  # input file, 255-byte commands, reads of 128 bytes
seed $r crlf-lines "${whole}abc\r\ndef\r\n\r\nquit\r\n"
seed $r line-255-bytes "${whole}%s\r\nnext\r\n" "$(repeat b 255)"
seed $r line-300-bytes "${whole}%s\r\nnext\r\n" "$(repeat c 300)"
seed $r cr-at-127 "${whole}%s\r\nnext\r\n" "$(repeat a 127)"
seed $r lf-after-full-buffer "${whole}%s\nb\r\n" "$(repeat a 128)"
seed $r ctrl-z-stops-input "${whole}a\r\n\x1A""b\r\n"
seed $r ctrl-z-in-skipped-rest "${whole}%s\x1A""g\r\n" "$(repeat f 256)"
seed $r nul-in-line "${whole}ab\x00""cd\r\nx\r\n"
seed $r lf-alone-and-cr-alone "${whole}a\nb\r\n\nc\rd\r\r\ne"
seed $r terminal-enter '\x01\x00\x00\x80hello\n\nquit now\n'
seed $r reads-of-one-and-none '\x00\x00\x01\x01\x00ab\r\ncd\r\n'
seed $r failing-read '\x00\x00\x01\x05\xFFpartial line\r\nnext\r\n'
seed $r maximum-of-4 '\x02\x03\x00\x80abcdefg\r\nhi\r\n'

# fuzz_argument_text: pieces separated by NUL
a=fuzz_argument_text
seed $a one-word '\\PIPE\\ECHO'
seed $a two-pieces ' first\x00second third'
seed $a empty-pieces '\x00a\x00\x00 b\x00'
seed $a separator-edges '\t\n\r\x01\x1F \x21~\x7F\x80\xFF'
seed $a word-of-300-bytes '%s' "$(repeat w 300)"

# fuzz_pipe_address: the name, up to its first NUL
p=fuzz_pipe_address
seed $p local-lower-case '\\pipe\\echo'
seed $p local-mixed-case '\\PiPe\\Echo'
seed $p local-non-letters '\\pipe\\a-z_\xE4'
seed $p remote '\\\\server\\PIPE\\x'
seed $p path '/tmp/Some.Sock'
seed $p prefix-too-short '\\pipe'
seed $p longest-path '%s' "$(repeat n 107)"
seed $p path-too-long '%s' "$(repeat n 108)"
seed $p longest-local '\\PIPE\\%s' "$(repeat x 101)"
seed $p nul-first '\x00abc'
seed $p at-name '@tarnek/Exact'
seed $p at-alone '@'
seed $p longest-at-name '@%s' "$(repeat a 107)"
seed $p at-name-too-long '@%s' "$(repeat a 108)"

# fuzz_reply_handling: repeated [result] [reply length] [command length] [command...] [reply...]
h=fuzz_reply_handling
seed $h short-reply '\x00\x05\x04echohello'
seed $h long-then-short '\x00\xFF\x03abc%s\x00\x02\x01xok' "$(repeat r 255)"
seed $h nul-in-reply '\x00\x05\x02hiab\x00cd'
seed $h nul-in-command '\x00\x02\x05ab\x00cdok'
seed $h broken-pipe '\xA4\x00\x04quit'
seed $h more-data '\xA8\x00\x01x'

# fuzz_reply_socket: [mode] [command length] [piece size] [command...] [reply...]
s=fuzz_reply_socket
seed $s packet-reply '\x00\x04\xFFechohello'
seed $s packet-reply-255 '\x00\x01\xFFx%s' "$(repeat r 255)"
seed $s packet-reply-256 '\x00\x01\xFFx%s' "$(repeat r 256)"
seed $s packet-empty-reply '\x00\x01\xFFx'
seed $s packet-with-descriptors '\x08\x04\xFFechohi'
seed $s hang-up-after-request '\x02\x04\xFFquit'
seed $s hang-up-at-once '\x06\x04\xFFquit'
seed $s stream-reply-in-pieces '\x03\x04\x05echo%s' "$(repeat s 40)"
seed $s stream-reply-256 '\x03\x01\x0Fx%s' "$(repeat s 256)"

# fuzz_reply_frame: [kind] [spec length] [spec...] [count of piece sizes] [piece sizes...] [reply...]
f=fuzz_reply_frame
seed $f end-after-near-miss '\x00\x04\r\n\r\n\x02\x00\x02a\r\n\r\r\n\r\nb'
seed $f end-never-comes '\x00\x02\r\n\x00\x03no end\n\r'
seed $f blank-crlf '\x01\x00\x01\x04k: v\r\n\r\nbody'
seed $f line-equal '\x02\x03END\x00\x00VALUE\r\nEND\r\n'
seed $f line-too-long '\x02\x01E\x00\xFFE%s\nE\n' "$(repeat x 4100)"
seed $f be32 '\x03\x01\x00\x00\x02\x00\x00\x00\x03abcXYZ'
seed $f le32-short '\x03\x01\x01\x00\x01\x03\x00\x00\x00ab'
seed $f be16 '\x03\x01\x02\x00\x10\x00\x02xyz'
