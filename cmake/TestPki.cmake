# Test flavours: one self-signed certificate for every made-up test host, made at configure time.
set(VELKO_TEST_HOSTS "panel.velko.test;www.velko.test;store.velko.test;deep.sub.velko.test;velko.test;notvelko.test;other.test;localhost"
  CACHE STRING "test flavour only: hosts the test certificate covers")
if(VELKO_TEST_CA)
  get_filename_component(_pki_dir ${VELKO_TEST_CA} DIRECTORY)
  if(NOT EXISTS ${VELKO_TEST_CA})
    file(MAKE_DIRECTORY ${_pki_dir})
    set(_san "")
    foreach(h IN LISTS VELKO_TEST_HOSTS)
      string(APPEND _san "DNS:${h},")
    endforeach()
    string(APPEND _san "IP:127.0.0.1")
    execute_process(
      COMMAND openssl req -x509 -newkey rsa:2048 -nodes -keyout ${_pki_dir}/key.pem
              -out ${VELKO_TEST_CA} -days 365 -subj "/CN=panel.velko.test" -addext "subjectAltName=${_san}"
      RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "could not make the test certificate")
    endif()
  endif()
  set(VELKO_TEST_KEY ${_pki_dir}/key.pem)
endif()
