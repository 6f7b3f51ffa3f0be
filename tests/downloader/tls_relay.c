/* A TLS 1.2 front for the rtmps tests, built natively against OpenSSL by the test that uses it:
 * it accepts TLS connections on a loopback port and relays their plain bytes to a plain TCP
 * port (nginx's RTMP port). After a given number of bytes towards the client it misbehaves
 * in one of these ways:
 *
 *   --renegotiate-after N    sends a HelloRequest (SSL_renegotiate) and passes nothing more
 *                            to the client until the new handshake is done; then relays on
 *   --empty-records-after N  sends nothing but application-data records with no content,
 *                            encrypted under the session's keys, for 20 s; then only reads
 *   --garbage-after N        sends a record that does not decrypt, then only reads
 *
 *   client (zarn.exe)          tls_relay                      nginx
 *   TLS handshake       <->    SSL_accept
 *   records             <->    SSL_read / SSL_write    <->    plain bytes
 *                       <-     after N bytes: the misbehaviour
 *
 * Empty records are made here (OpenSSL never sends one): AES-128-GCM with the key block
 * derived from the session's master secret (RFC 5246 6.3, RFC 5288), the sequence number
 * counted from the record headers OpenSSL wrote since its ChangeCipherSpec.
 *
 * It prints "port P" once it listens, "renegotiated" after each completed renegotiation,
 * "client left during the flood" or "flood over", and "client left" when a connection ends,
 * each on a line of its own; it serves connections
 * one after the other until it is killed.
 *
 * usage: tls_relay CERT KEY TARGET_PORT [--renegotiate-after N | --empty-records-after N |
 *                                        --garbage-after N]
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum mode { RELAY, RENEGOTIATE, EMPTY_RECORDS, GARBAGE };

struct relay {
  SSL *ssl;
  int client;
  int upstream;
  long long passed; /* plain bytes sent towards the client */
  int counting;     /* OpenSSL's ChangeCipherSpec is out: its records are counted */
  uint64_t sequence;
};

static void on_record(int write_p, int version, int content_type, const void *buf, size_t len, SSL *ssl,
                      void *arg) {
  struct relay *r = arg;
  const unsigned char *header = buf;
  (void)version;
  (void)ssl;
  if (!write_p || content_type != SSL3_RT_HEADER || len < 5) return;
  if (header[0] == SSL3_RT_CHANGE_CIPHER_SPEC) {
    r->counting = 1;
    r->sequence = 0;
  } else if (r->counting) {
    ++r->sequence;
  }
}

/* P_SHA256 of RFC 5246 5 (the TLS 1.2 PRF of the SHA-256 suites). */
static void prf_sha256(const unsigned char *secret, size_t secret_len, const unsigned char *seed, size_t seed_len,
                       unsigned char *out, size_t out_len) {
  unsigned char a[32], block[32];
  unsigned int n = 0;
  unsigned char buffer[32 + 128];
  HMAC(EVP_sha256(), secret, (int)secret_len, seed, seed_len, a, &n);
  while (out_len > 0) {
    memcpy(buffer, a, 32);
    memcpy(buffer + 32, seed, seed_len);
    HMAC(EVP_sha256(), secret, (int)secret_len, buffer, 32 + seed_len, block, &n);
    size_t take = out_len < 32 ? out_len : 32;
    memcpy(out, block, take);
    out += take;
    out_len -= take;
    HMAC(EVP_sha256(), secret, (int)secret_len, a, 32, a, &n);
  }
}

static int send_all(int fd, const unsigned char *data, size_t size) {
  while (size > 0) {
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, 30000) <= 0) return -1;
      continue;
    }
    if (sent <= 0) return -1;
    data += sent;
    size -= (size_t)sent;
  }
  return 0;
}

static void wait_until_client_leaves(int client) {
  unsigned char data[4096];
  struct pollfd p = {client, POLLIN, 0};
  while (poll(&p, 1, 30000) > 0 && recv(client, data, sizeof data, 0) > 0) {
  }
}

/* Application-data records of no content, for kFloodSeconds or until the client leaves; says
 * which came first. */
enum { kFloodSeconds = 20 };

static void flood_empty_records(struct relay *r) {
  SSL_SESSION *session = SSL_get_session(r->ssl);
  unsigned char master[48], seed[13 + 64], block[40];
  size_t master_len = SSL_SESSION_get_master_key(session, master, sizeof master);
  memcpy(seed, "key expansion", 13);
  SSL_get_server_random(r->ssl, seed + 13, 32);
  SSL_get_client_random(r->ssl, seed + 13 + 32, 32);
  prf_sha256(master, master_len, seed, sizeof seed, block, sizeof block);
  const unsigned char *key = block + 16, *salt = block + 36; /* the server's write key and IV */
  EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
  const time_t end = time(NULL) + kFloodSeconds;
  /* Many records per send, so that the client's socket never runs dry while the flood lasts. */
  enum { kRecordSize = 5 + 8 + 16, kBatch = 2048 };
  static unsigned char batch[kBatch * kRecordSize];
  int left = 0;
  while (!left && time(NULL) < end) {
    for (int b = 0; b < kBatch; ++b) {
      uint64_t seq = r->sequence++;
      unsigned char explicit_nonce[8], nonce[12], aad[13], *record = batch + b * kRecordSize;
      for (int i = 0; i < 8; ++i) explicit_nonce[i] = (unsigned char)(seq >> (56 - 8 * i));
      memcpy(nonce, salt, 4);
      memcpy(nonce + 4, explicit_nonce, 8);
      memcpy(aad, explicit_nonce, 8);
      aad[8] = SSL3_RT_APPLICATION_DATA;
      aad[9] = 3;
      aad[10] = 3;
      aad[11] = aad[12] = 0; /* no content */
      int n = 0;
      EVP_EncryptInit_ex(cipher, EVP_aes_128_gcm(), NULL, key, nonce);
      EVP_EncryptUpdate(cipher, NULL, &n, aad, sizeof aad);
      EVP_EncryptFinal_ex(cipher, record + 13, &n);
      EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, 16, record + 13);
      record[0] = SSL3_RT_APPLICATION_DATA;
      record[1] = 3;
      record[2] = 3;
      record[3] = 0;
      record[4] = 8 + 16;
      memcpy(record + 5, explicit_nonce, 8);
    }
    left = send_all(r->client, batch, sizeof batch) != 0;
  }
  EVP_CIPHER_CTX_free(cipher);
  printf(left ? "client left during the flood\n" : "flood over\n");
  fflush(stdout);
  if (!left) wait_until_client_leaves(r->client);
}

static int ssl_write_all(struct relay *r, const unsigned char *data, int size) {
  while (size > 0) {
    int done = SSL_write(r->ssl, data, size);
    if (done > 0) {
      data += done;
      size -= done;
      continue;
    }
    int why = SSL_get_error(r->ssl, done);
    if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) return -1;
    struct pollfd p = {r->client, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, 0};
    if (poll(&p, 1, 30000) <= 0) return -1;
  }
  return 0;
}

/* Client to upstream: everything OpenSSL has decrypted; 0 to go on, -1 when the client left. */
static int pump_from_client(struct relay *r) {
  unsigned char data[65536];
  for (;;) {
    int got = SSL_read(r->ssl, data, sizeof data);
    if (got > 0) {
      if (send_all(r->upstream, data, (size_t)got) != 0) return -1;
      continue;
    }
    int why = SSL_get_error(r->ssl, got);
    return why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE ? 0 : -1;
  }
}

static void serve(SSL_CTX *context, int client, int target_port, enum mode mode, long long after) {
  struct relay r = {0};
  r.client = client;
  r.ssl = SSL_new(context);
  SSL_set_msg_callback(r.ssl, on_record);
  SSL_set_msg_callback_arg(r.ssl, &r);
  SSL_set_fd(r.ssl, client);
  if (SSL_accept(r.ssl) != 1) goto done;
  struct sockaddr_in target = {0};
  target.sin_family = AF_INET;
  target.sin_port = htons((uint16_t)target_port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  r.upstream = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(r.upstream, (struct sockaddr *)&target, sizeof target) != 0) goto done;
  int on = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
  int renegotiating = 0;
  for (;;) {
    if (renegotiating && !SSL_renegotiate_pending(r.ssl)) {
      renegotiating = 0;
      printf("renegotiated\n");
      fflush(stdout);
    }
    struct pollfd p[2] = {{client, POLLIN, 0}, {r.upstream, renegotiating ? 0 : POLLIN, 0}};
    if (poll(p, 2, 30000) <= 0) break;
    if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) && pump_from_client(&r) != 0) break;
    if (!(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    unsigned char data[16384];
    ssize_t got = recv(r.upstream, data, sizeof data, 0);
    if (got <= 0) break;
    if (ssl_write_all(&r, data, (int)got) != 0) break;
    r.passed += got;
    if (mode == RELAY || r.passed < after) continue;
    if (mode == RENEGOTIATE) {
      mode = RELAY; /* once */
      if (SSL_renegotiate(r.ssl) != 1) break;
      SSL_do_handshake(r.ssl); /* sends the HelloRequest; the rest comes with the client's answer */
      renegotiating = 1;
    } else if (mode == EMPTY_RECORDS) {
      flood_empty_records(&r);
      break;
    } else {
      /* An application-data record whose content no key made; the connection stays open. */
      unsigned char garbage[5 + 40] = {SSL3_RT_APPLICATION_DATA, 3, 3, 0, 40};
      memset(garbage + 5, 0x5a, 40);
      send_all(client, garbage, sizeof garbage);
      wait_until_client_leaves(client);
      break;
    }
  }
done:
  printf("client left\n");
  fflush(stdout);
  if (r.upstream > 0) close(r.upstream);
  SSL_free(r.ssl);
  close(client);
}

int main(int argc, char **argv) {
  if (argc != 4 && argc != 6) {
    fprintf(stderr, "usage: tls_relay CERT KEY TARGET_PORT [--renegotiate-after N | --empty-records-after N | "
                    "--garbage-after N]\n");
    return 2;
  }
  enum mode mode = RELAY;
  long long after = 0;
  if (argc == 6) {
    after = atoll(argv[5]);
    if (strcmp(argv[4], "--renegotiate-after") == 0) mode = RENEGOTIATE;
    else if (strcmp(argv[4], "--empty-records-after") == 0) mode = EMPTY_RECORDS;
    else if (strcmp(argv[4], "--garbage-after") == 0) mode = GARBAGE;
    else return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX *context = SSL_CTX_new(TLS_server_method());
  /* Renegotiation is TLS 1.2's; the empty records are made for this one suite. */
  SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(context, "ECDHE-RSA-AES128-GCM-SHA256");
  SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
  if (SSL_CTX_use_certificate_chain_file(context, argv[1]) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, argv[2], SSL_FILETYPE_PEM) != 1) {
    ERR_print_errors_fp(stderr);
    return 1;
  }
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, (struct sockaddr *)&address, &length) != 0) {
    perror("listen");
    return 1;
  }
  printf("port %d\n", ntohs(address.sin_port));
  fflush(stdout);
  for (;;) {
    int client = accept(listener, NULL, NULL);
    if (client < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    serve(context, client, atoi(argv[3]), mode, after);
  }
}
