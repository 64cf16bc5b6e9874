/* A TLS 1.2 server on OpenSSL that asks its client for a new handshake mid-session, for
 * the test of what the viewer does then (Python's ssl cannot renegotiate). It stands where
 * openssl s_server stands in the scripted server's VeNCrypt relay: it accepts one
 * connection on a Unix socket, the session's plain bytes come in on standard input and go
 * out on standard output.
 *
 *   keb_tlsreneg -unix PATH -cert PEM -key PEM -mode keep|wait
 *
 * SIGUSR1 asks for the new handshake (a HelloRequest). "keep": the server goes on sending:
 * the HelloRequest goes out just ahead of the next bytes from standard input. "wait": the
 * HelloRequest goes out at once, and the server sends nothing more until the client's
 * ClientHello has come and the new handshake is done (the usual way). Standard error says
 * "hello-request sent", then "renegotiated" when a new handshake was done, and how the
 * session ended: "ended: <reason>". */
#define _GNU_SOURCE  /* ppoll */
#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static volatile sig_atomic_t asked;

static void on_usr1(int sig) {
  (void)sig;
  asked = 1;
}

static int write_all(int fd, const unsigned char* p, size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    p += w;
    n -= (size_t)w;
  }
  return 1;
}

static int ended(const char* why) {
  fprintf(stderr, "ended: %s\n", why);
  return 0;
}

int main(int argc, char** argv) {
  const char *path = NULL, *cert = NULL, *key = NULL, *mode = "keep";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "-unix")) path = argv[i + 1];
    else if (!strcmp(argv[i], "-cert")) cert = argv[i + 1];
    else if (!strcmp(argv[i], "-key")) key = argv[i + 1];
    else if (!strcmp(argv[i], "-mode")) mode = argv[i + 1];
  }
  if (!path || !cert || !key || (strcmp(mode, "keep") && strcmp(mode, "wait"))) {
    fprintf(stderr, "usage: keb_tlsreneg -unix PATH -cert PEM -key PEM -mode keep|wait\n");
    return 2;
  }
  const int wait_for_hello = !strcmp(mode, "wait");
  signal(SIGPIPE, SIG_IGN);
  sigset_t usr1, unblocked;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &unblocked);  /* delivered only inside ppoll: no lost wake-up */
  sigdelset(&unblocked, SIGUSR1);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_usr1;
  sigaction(SIGUSR1, &sa, NULL);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || !SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) ||
      !SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) ||
      SSL_CTX_use_certificate_chain_file(ctx, cert) != 1 || SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  SSL_CTX_clear_options(ctx, SSL_OP_NO_RENEGOTIATION);

  int ls = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
  if (ls < 0 || bind(ls, (struct sockaddr*)&addr, sizeof addr) || listen(ls, 1)) {
    perror("listen");
    return 1;
  }
  int fd = accept(ls, NULL, NULL);
  close(ls);
  unlink(path);
  if (fd < 0) return ended("accept failed");

  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    ERR_print_errors_fp(stderr);
    return ended("the first handshake failed");
  }

  unsigned char buf[16384];
  int sent_request = 0, renegotiated = 0, stdin_open = 1;
  for (int rounds = 0; rounds < 10000000; rounds++) {
    if (asked && !sent_request && (wait_for_hello || !stdin_open)) {
      if (SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1) {
        ERR_print_errors_fp(stderr);
        return ended("the HelloRequest could not be sent");
      }
      sent_request = 1;
      fprintf(stderr, "hello-request sent\n");
    }
    if (sent_request && !renegotiated && !SSL_renegotiate_pending(ssl)) {
      renegotiated = 1;
      fprintf(stderr, "renegotiated\n");
    }
    /* While the client owes its ClientHello, "wait" sends nothing. */
    const int holding = wait_for_hello && sent_request && !renegotiated;
    struct pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
    const int watch_stdin = stdin_open && !holding;
    if (!SSL_pending(ssl)) {
      int r = ppoll(p, watch_stdin ? 2 : 1, NULL, &unblocked);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return ended("poll failed");
    } else {
      p[0].revents = POLLIN;
    }
    if (p[0].revents) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) {
        int e = SSL_get_error(ssl, n);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
        ERR_print_errors_fp(stderr);
        return ended(e == SSL_ERROR_ZERO_RETURN ? "the client closed the session" : "the connection was lost");
      }
      if (!write_all(1, buf, (size_t)n)) return ended("standard output closed");
    }
    if (watch_stdin && p[1].revents) {
      ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) {
        stdin_open = 0;
        continue;
      }
      if (asked && !sent_request) {
        /* "keep": the request goes out just ahead of these bytes. */
        if (SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1) {
          ERR_print_errors_fp(stderr);
          return ended("the HelloRequest could not be sent");
        }
        sent_request = 1;
        fprintf(stderr, "hello-request sent\n");
      }
      if (SSL_write(ssl, buf, (int)n) != (int)n) {
        ERR_print_errors_fp(stderr);
        return ended("the connection was lost");
      }
    }
  }
  return ended("too many rounds");
}
