# Splits the fenced blocks of Markdown files into files of their own, for
# the tests that run the documentation's examples.
#   awk -v out=DIR -f doc_blocks.awk FILE...
# Writes each block's lines to DIR/N (N counts the blocks of all the files
# from 1) and prints a line per block, its fields separated by tabs: N, the
# file, the fence's line, the block's kind (the fence's info string, empty
# when it has none) and the examples marker on the line before the fence
# (what follows "<!-- examples: ", empty when there is none). A block left
# open prints the kind "unclosed"; a marker that no fence follows prints a
# line with N 0 and the kind "stray marker".
function report(number, kind, marker) {
    printf "%s\t%s\t%s\t%s\t%s\n", number, name, start, kind, marker
}
FNR == 1 {
    if (open)
        report(n, "unclosed", mark)
    else if (marker != "") {
        start = marker_line
        report(0, "stray marker", marker)
    }
    open = 0
    marker = ""
    name = FILENAME
}
open && /^[ \t]*(```|~~~)[ \t]*$/ {
    close(out "/" n)
    report(n, kind, mark)
    open = 0
    next
}
open {
    print > (out "/" n)
    next
}
/^[ \t]*(```|~~~)/ {
    n++
    open = 1
    start = FNR
    kind = $0
    sub(/^[ \t]*(```|~~~)[ \t]*/, "", kind)
    sub(/[ \t]+$/, "", kind)
    mark = marker_line == FNR - 1 ? marker : ""
    marker = ""
    printf "" > (out "/" n)
    next
}
marker != "" {
    start = marker_line
    report(0, "stray marker", marker)
    marker = ""
}
/^<!-- examples: .* -->[ \t]*$/ {
    marker = $0
    sub(/^<!-- examples: /, "", marker)
    sub(/ -->[ \t]*$/, "", marker)
    marker_line = FNR
}
END {
    if (open)
        report(n, "unclosed", mark)
    else if (marker != "") {
        start = marker_line
        report(0, "stray marker", marker)
    }
}
