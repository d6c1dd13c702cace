build/default/tests/harness.o: harness.cpp harness.h \
 /usr/share/R/include/Rinternals.h /usr/share/R/include/R_ext/Arith.h \
 /usr/share/R/include/R_ext/libextern.h \
 /usr/share/R/include/R_ext/Boolean.h \
 /usr/share/R/include/R_ext/Complex.h /usr/share/R/include/R_ext/Error.h \
 /usr/share/R/include/R_ext/Memory.h /usr/share/R/include/R_ext/Utils.h \
 /usr/share/R/include/R_ext/Print.h /usr/share/R/include/R_ext/Rdynload.h \
 /usr/share/R/include/Rconfig.h /usr/share/R/include/Rembedded.h \
 /usr/share/R/include/Rinterface.h /usr/share/R/include/R_ext/RStartup.h \
 /usr/share/R/include/R_ext/Parse.h
harness.h:
/usr/share/R/include/Rinternals.h:
/usr/share/R/include/R_ext/Arith.h:
/usr/share/R/include/R_ext/libextern.h:
/usr/share/R/include/R_ext/Boolean.h:
/usr/share/R/include/R_ext/Complex.h:
/usr/share/R/include/R_ext/Error.h:
/usr/share/R/include/R_ext/Memory.h:
/usr/share/R/include/R_ext/Utils.h:
/usr/share/R/include/R_ext/Print.h:
/usr/share/R/include/R_ext/Rdynload.h:
/usr/share/R/include/Rconfig.h:
/usr/share/R/include/Rembedded.h:
/usr/share/R/include/Rinterface.h:
/usr/share/R/include/R_ext/RStartup.h:
/usr/share/R/include/R_ext/Parse.h:
