// A tc ingress program for the simulator's end of a bench network: frames sent to any hardware
// address are taken as the host's, so paths pinned to simulated devices' MACs arrive without a
// link per MAC. Built and loaded by netns-lib.sh.
#include <linux/bpf.h>
#include <linux/if_packet.h>
#include <linux/pkt_cls.h>

static long (*bpf_skb_change_type)(struct __sk_buff* skb, __u32 type) = (void*)BPF_FUNC_skb_change_type;

__attribute__((section("tc"), used)) int acceptAnyMac(struct __sk_buff* skb) {
    if (skb->pkt_type == PACKET_OTHERHOST) bpf_skb_change_type(skb, PACKET_HOST);
    return TC_ACT_OK;
}

char programLicense[] __attribute__((section("license"), used)) = "GPL";
