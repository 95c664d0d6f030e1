# mwork -> . would empty the current directory, the archive with it.
ln -s . mwork
printf 'beside the packet\n' > notes.txt
