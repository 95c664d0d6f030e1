# The archive lives in SUB/, next to a file the clean-up must not touch.
mkdir SUB
mv PKT.ZIP SUB/
printf "keep me\n" > SUB/KEEP.TXT
