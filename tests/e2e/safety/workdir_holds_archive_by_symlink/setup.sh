# The archive is reached through a link into the marked work directory real/.
mkdir real
printf 'pktsift work directory: each run deletes its files\n' > real/.pktsift-work
mv SMALL.TU0 real/SMALL.TU0
ln -s real/SMALL.TU0 SMALL.TU0
