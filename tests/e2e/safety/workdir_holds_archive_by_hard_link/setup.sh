# real/ is a marked work directory, but the archive is a hard link into it.
mkdir real
printf 'pktsift work directory: each run deletes its files\n' > real/.pktsift-work
ln SMALL.TU0 real/SMALL.TU0
