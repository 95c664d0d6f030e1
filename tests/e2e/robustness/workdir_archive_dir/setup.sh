# The archive lives in sub/, next to a file the clean-up must not touch.
mkdir sub
mv PKT.ZIP sub/
printf "keep me\n" > sub/KEEP.TXT
