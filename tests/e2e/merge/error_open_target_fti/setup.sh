mkdir -p mwork/NEWAREA.FTI
