# Installs the services' units (run by `cmake --install`): from each
# systemd/<unit>.service.in, <unit>.service naming the installed programs,
# and the template <unit>@.service for many ports on one machine. An
# instance NAME is the same service with a settings store of its own
# (/var/lib/quenmar/NAME.reg) and a port directory of its own
# (/run/quenmar-NAME, which only that instance's stop removes).
# Expects QUENMAR_SOURCE (the source tree), QUENMAR_LIBEXEC (where the
# programs are installed) and QUENMAR_UNITS (where the units go).
foreach(unit quenmar-serial quenmar-lon)
  set(plain "$ENV{DESTDIR}${QUENMAR_UNITS}/${unit}.service")
  configure_file("${QUENMAR_SOURCE}/systemd/${unit}.service.in" "${plain}" @ONLY)
  message(STATUS "Installing: ${plain}")

  file(READ "${plain}" text)
  set(store "/var/lib/quenmar/registry.reg")
  string(REPLACE "#   QUENMAR_REGISTRY=${store} qatconfig set"
                 "#   qatconfig --instance NAME set" text "${text}")
  string(REPLACE "as /run/quenmar/" "as /run/quenmar-NAME/" text "${text}")
  string(REPLACE "the ports in /run/quenmar," "the ports in /run/quenmar-NAME," text "${text}")
  string(REPLACE "Environment=QUENMAR_REGISTRY=${store}"
                 "Environment=QUENMAR_REGISTRY=/var/lib/quenmar/%i.reg" text "${text}")
  string(REPLACE "\nRuntimeDirectory=quenmar\n" "\nRuntimeDirectory=quenmar-%i\n" text "${text}")
  string(REGEX REPLACE "\nDescription=Quenmar ([a-zA-Z]+) tunnel" "\nDescription=Quenmar \\1 tunnel %i" text "${text}")
  set(template "$ENV{DESTDIR}${QUENMAR_UNITS}/${unit}@.service")
  file(WRITE "${template}" "${text}")
  message(STATUS "Installing: ${template}")
endforeach()
