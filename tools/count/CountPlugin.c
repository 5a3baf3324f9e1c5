/* A qemu TCG plug-in (qemu-user 7.2, plug-in API version 1) that counts the guest instructions
 * executed in an address range between two marker calls of the guest program:
 *
 *   quillmark_count_begin(lo, hi)  its first two byte loads read lo and hi, the range
 *   quillmark_count_end()          writes "<in range> <all>" as one line to out=PATH
 *
 * Each translated block counts as a whole where it starts. Built for the build machine, not
 * the guest: cc -shared -fPIC -O2 CountPlugin.c -o count-plugin.so */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The parts of qemu's plug-in interface used here, declared as qemu 7.2 defines them. */
typedef uint64_t qemu_plugin_id_t;
typedef uint32_t qemu_plugin_meminfo_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
typedef struct {
  const char* target_name;
  struct {
    int min, cur;
  } version;
  bool system_emulation;
} qemu_info_t;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS = 0 };
enum qemu_plugin_mem_rw { QEMU_PLUGIN_MEM_RW = 3 };
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu, void* userdata);
typedef void (*qemu_plugin_vcpu_mem_cb_t)(unsigned int vcpu, qemu_plugin_meminfo_t info,
                                          uint64_t vaddr, void* userdata);
typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb* tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void* userdata);
void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb, qemu_plugin_vcpu_udata_cb_t cb,
                                          enum qemu_plugin_cb_flags flags, void* userdata);
void qemu_plugin_register_vcpu_mem_cb(struct qemu_plugin_insn* insn, qemu_plugin_vcpu_mem_cb_t cb,
                                      enum qemu_plugin_cb_flags flags, enum qemu_plugin_mem_rw rw,
                                      void* userdata);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void* userdata);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
const char* qemu_plugin_insn_symbol(const struct qemu_plugin_insn* insn);
unsigned int qemu_plugin_mem_size_shift(qemu_plugin_meminfo_t info);
bool qemu_plugin_mem_is_store(qemu_plugin_meminfo_t info);
void qemu_plugin_outs(const char* string);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

/* A block: where it starts and how many instructions it has. */
struct Block {
  uint64_t vaddr, insns;
};

static FILE* out;
static bool counting;
static uint64_t lo, hi;       /* the range of the current interval */
static int rangeLoads;        /* byte loads of the begin marker seen so far */
static uint64_t inRange, all; /* the current interval's counts */
static uint64_t intervals;

static void OnBlock(unsigned int vcpu, void* userdata) {
  (void)vcpu;
  if (!counting) return;
  const struct Block* b = userdata;
  __atomic_fetch_add(&all, b->insns, __ATOMIC_RELAXED);
  if (b->vaddr >= lo && b->vaddr < hi) __atomic_fetch_add(&inRange, b->insns, __ATOMIC_RELAXED);
}

static void OnBegin(unsigned int vcpu, void* userdata) {
  (void)vcpu;
  (void)userdata;
  rangeLoads = 0;
  lo = hi = 0;
  inRange = all = 0;
  counting = true;
}

static void OnBeginLoad(unsigned int vcpu, qemu_plugin_meminfo_t info, uint64_t vaddr,
                        void* userdata) {
  (void)vcpu;
  (void)userdata;
  // Loads and stores both: qemu 7.2 tells reads apart by the flag, not by the registration.
  if (qemu_plugin_mem_is_store(info) || qemu_plugin_mem_size_shift(info) != 0 || rangeLoads >= 2)
    return;
  if (rangeLoads++ == 0)
    lo = vaddr;
  else
    hi = vaddr;
}

static void OnEnd(unsigned int vcpu, void* userdata) {
  (void)vcpu;
  (void)userdata;
  if (!counting) return;
  counting = false;
  ++intervals;
  fprintf(out, "%llu %llu\n", (unsigned long long)inRange, (unsigned long long)all);
  fflush(out);
}

static void OnTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  const size_t n = qemu_plugin_tb_n_insns(tb);
  if (n == 0) return;
  const char* symbol = qemu_plugin_insn_symbol(qemu_plugin_tb_get_insn(tb, 0));
  if (symbol != NULL && strcmp(symbol, "quillmark_count_begin") == 0) {
    for (size_t i = 0; i < n; ++i)
      qemu_plugin_register_vcpu_mem_cb(qemu_plugin_tb_get_insn(tb, i), OnBeginLoad,
                                       QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW, NULL);
    qemu_plugin_register_vcpu_tb_exec_cb(tb, OnBegin, QEMU_PLUGIN_CB_NO_REGS, NULL);
    return;
  }
  if (symbol != NULL && strcmp(symbol, "quillmark_count_end") == 0) {
    qemu_plugin_register_vcpu_tb_exec_cb(tb, OnEnd, QEMU_PLUGIN_CB_NO_REGS, NULL);
    return;
  }
  struct Block* b = malloc(sizeof *b);
  if (b == NULL) abort();
  b->vaddr = qemu_plugin_tb_vaddr(tb);
  b->insns = n;
  qemu_plugin_register_vcpu_tb_exec_cb(tb, OnBlock, QEMU_PLUGIN_CB_NO_REGS, b);
}

static void OnExit(qemu_plugin_id_t id, void* userdata) {
  (void)id;
  (void)userdata;
  if (intervals == 0) qemu_plugin_outs("count-plugin: no interval was counted\n");
  fclose(out);
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id,
                                                               const qemu_info_t* info, int argc,
                                                               char** argv) {
  (void)info;
  const char* path = NULL;
  for (int i = 0; i < argc; ++i)
    if (strncmp(argv[i], "out=", 4) == 0) path = argv[i] + 4;
  if (path == NULL) {
    qemu_plugin_outs("count-plugin: out=PATH is needed\n");
    return -1;
  }
  out = fopen(path, "w");
  if (out == NULL) return -1;
  qemu_plugin_register_vcpu_tb_trans_cb(id, OnTranslate);
  qemu_plugin_register_atexit_cb(id, OnExit, NULL);
  return 0;
}
